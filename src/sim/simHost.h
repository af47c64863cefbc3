#pragma once
// The stand-in devices of one process: one event-loop thread serving any number of lines.
//
//   pyrolog::sim::TSimHost host;                       // own temporary folder for the links
//   auto &probe = host.addProbe("swl");                 // running application at 10 Hz
//   open(probe.portPath()) ... probe.setFault({TFaultKind::Silence, 'V', 1});
//   probe.log().waitFor(pyrolog::sim::hostSent("V"), 1s);
#include "sim/simDevice.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyrolog::sim {

class TSimHost {
public:
    // folder: where links are created when a device names none ("" = a new temporary folder,
    // removed again by the destructor). jsonLog: optional JSON-lines file for every record.
    explicit TSimHost(std::string folder = {}, std::string jsonLog = {});
    ~TSimHost();
    TSimHost(const TSimHost&) = delete;
    TSimHost& operator=(const TSimHost&) = delete;

    TSimDevice& addDevice(TSimDeviceOptions options);
    // A probe of a named profile (swl, dwl, dualhead, peak, variance, mon23, legacy) or one of
    // the line set-ups "zrx-probe" (swl behind a ZRX) and "zrx" (a ZRX alone).
    TSimDevice& addProbe(const std::string& profile, TSimDeviceOptions options = {});
    TSimDevice* device(const std::string& name);
    // The devices added so far, in order (they live as long as the host).
    std::vector<TSimDevice*> devices() const;
    const std::string& folder() const { return folder_; }
    TSimLoop& loop() { return loop_; }
    double loopCpuSeconds() const; // CPU time the event-loop thread used so far
    void shutdown();

private:
    std::string folder_;
    bool ownFolder_ = false;
    std::shared_ptr<TSimJsonSink> sink_;
    SimClock::time_point epoch_;
    TSimLoop loop_;
    // Added on the caller's thread, walked on the loop thread at shutdown.
    mutable std::mutex m_devicesLock;
    std::vector<std::unique_ptr<TSimDevice>> devices_;
    std::thread thread_;
    clockid_t loopClock_{};
    bool running_ = false;
};

} // namespace pyrolog::sim
