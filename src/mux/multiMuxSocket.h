#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/exUtils.h"
#include "core/globals.h"
#include "mux/muxSocket.h"
#include "probe/CommPrtDrv.h"

namespace pyrolog::core {
class TConfig;
}
namespace pyrolog::probe {
class TProbeComm;
class TProbeLink;
class TThreadList;
} // namespace pyrolog::probe

// The set of multiplexers in use: the probe ports of all members, in the order the members were
// chosen, form one numbered list of probe threads.
namespace pyrolog::mux {

using core::TMuxFlavor;

// Splits a configuration reply into "name=value" lines at CR and ";", skipping leading blanks.
std::vector<std::string> splitConfigReply(std::string_view text);
// The port count of a NUM_CHAN value: decimal digits only (trailing blanks aside), 0 to 255.
bool parsePortCount(std::string_view text, int& ports);

// One member of the set: a connection plus what the program knows of that multiplexer.
class TMyMuxSocket : public TMuxSocket, public std::enable_shared_from_this<TMyMuxSocket> {
public:
    TMyMuxSocket(const std::string& addr, TMuxFlavor flavor, int channels, TMuxNotices notices,
                 uint16_t port, bool usb, std::function<void()> resetParsers = {});
    ~TMyMuxSocket() override;

    // Installs the receiver of probe port `channel` (the probe thread's OnReceiveData).
    void SetCallback(uint8_t channel, probe::TRcvDataCallback handler, probe::TCommDrv* sender);
    // Clears the entry that holds exactly this sender; afterwards no call reaches it.
    void FreeCallback(uint8_t channel, probe::TCommDrv* sender);
    // Restores the analog-output state the multiplexer had: asks for the configuration, waits
    // up to 300 ms, and switches back when it changed.
    void fix_analog_at_close();
    std::array<float, 3> GetMuxTemps() const;
    bool hasTemps() const { return has_temps.load(); }
    std::string addressTupleRightmost() const;
    std::vector<std::string> configList() const;
    std::string productName() const;
    std::string shortProductName() const;

    const std::string persistent_addr;
    const TMuxFlavor flavor;
    std::atomic<int> num_ports;
    // Probe ports that have had a receiver since the set created its probe threads.
    std::atomic<int> callbackCount{0};

protected:
    // Serial data only with lockReceivers() held.
    void OnRxPacket(const TRxBuf& buffer) override;
    std::unique_lock<std::mutex> lockReceivers() override { return std::unique_lock(_lock); }
    void onOverflowMarker() override;

private:
    struct TReceiver {
        probe::TRcvDataCallback handler;
        probe::TCommDrv* sender = nullptr;
    };
    void onConfig(std::string_view text);

    std::mutex _lock; // guards callbacks, held while a receiver runs (for a whole frame)
    std::vector<TReceiver> callbacks;
    mutable std::mutex m_infoLock; // guards the configuration and product names
    std::vector<std::string> configlist;
    std::string product_name = "N/A";
    std::string short_product_name = "N/A";
    std::atomic<int16_t> muxTempInts[3] = {0, 0, 0};
    std::atomic<bool> has_temps{false};
    std::function<void()> m_resetParsers;
};

// The set's analog-output state: enabled with at most one member, else as the first member
// reported it.
bool analogEnabled(const std::vector<std::shared_ptr<TMyMuxSocket>>& members);

// One entry of the connection list handed to the set.
struct TSocketInfo {
    std::string addr;
    int channels = 8;
    TMuxFlavor flavor = core::muxEther;
};

// The multiplexers connected at start-up: every [DefaultMuxes] entry whose value is an address,
// with 8 channels, industrial when [Global] muxIndustrial is set (the default); the key "USB Mux"
// names the local USB multiplexer.
std::vector<TSocketInfo> startupConnectionList(core::TConfig& config);

class TMultiMuxSocket {
public:
    // Connects every member in order (each waits up to 5 s), then starts the temperature poll.
    TMultiMuxSocket(const std::vector<TSocketInfo>& list, probe::TThreadList* registry,
                    TMuxNotices notices, const TMuxEndpoints& endpoints);
    // Stops the poll and every receive thread and waits for them.
    ~TMultiMuxSocket();

    // The link of port `port` of member `mux` (ports of each member named "COM0", "COM1"...),
    // for the probe connection the acquisition session makes on it. Raises past the end.
    std::unique_ptr<probe::TProbeLink> portLink(size_t mux, int port) const;

    void setBaudRate(bool baud230k);
    void NagleOff();
    void powerOn();
    void powerOff();
    void StopThread();
    void Flush();
    void AnalogOn();
    void AnalogOff();
    void fix_analog_at_close();
    void GetAmbient();
    void on_start();
    void on_stop();

    bool AnyMuxesAreFlavor(TMuxFlavor f) const;
    bool AllMuxesAreFlavor(TMuxFlavor f) const;
    bool IsAnalogEnabled() const;
    int PortCount() const;
    int GetConnectedMuxCount() const;
    std::string GetConnectedMuxAddr() const;
    std::vector<std::string> GetUnconnectedMuxAddrs() const;
    std::string GetMuxString() const;
    std::vector<float> GetMuxTemps() const;
    const std::vector<std::shared_ptr<TMyMuxSocket>>& sockets() const { return m_sockets; }

private:
    class TMuxTempThread;
    // Sends a command to every member; the first failure is raised after all were tried.
    void forEach(const std::function<void(TMyMuxSocket&)>& fn);

    std::vector<std::shared_ptr<TMyMuxSocket>> m_sockets;
    std::unique_ptr<TMuxTempThread> tempThread;
};

class TMuxHeaderLines;

// What a saved recording carries of the multiplexers: the first five header lines (the version
// banners), every configuration entry of every member ("name", "value"), and each member's
// temperature statistics as plain text lines.
struct TMuxRecordingLines {
    std::vector<std::string> header;
    std::vector<std::pair<std::string, std::string>> cfg;
    std::vector<std::string> statLines;
};
TMuxRecordingLines recordingLines(const TMultiMuxSocket& set, const TMuxHeaderLines& lines);

// The main window's single-multiplexer object: it remembers the probe-side baud rate of the set.
class TMux {
public:
    explicit TMux(TMultiMuxSocket& set) : m_set(set) {}
    void setBaud(core::TMuxBaud b);
    core::TMuxBaud getBaud() const { return baud.load(); }
    void lockDriver() { mutex.Wait(platform::INFINITE); }
    void unlockDriver() { mutex.Signal(); }

private:
    TMultiMuxSocket& m_set;
    core::TMutex mutex;
    std::atomic<core::TMuxBaud> baud{core::muxBaudUnknown};
};

} // namespace pyrolog::mux
