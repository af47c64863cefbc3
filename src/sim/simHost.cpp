/*
 * Runs a set of simulated devices on one event-loop thread. The constructor picks or creates the
 * folder for device links, starts the thread and learns the thread's CPU clock. addDevice builds
 * each device and starts it on the loop thread before recording it. shutdown asks every device to
 * shut down on the loop, then stops and joins the thread. Each step posts work to the loop and
 * blocks on a promise, so it completes before the caller goes on.
 */
#include "sim/simHost.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <pthread.h>
#include <time.h>

namespace pyrolog::sim {

TSimHost::TSimHost(std::string folder, std::string jsonLog)
    : folder_(std::move(folder)), epoch_(SimClock::now()) {
    if (folder_.empty()) {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer that
        // tmpl.data() gives.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pyrolog-sim-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot create a folder for the simulator's links");
        folder_ = tmpl;
        // Only a folder created here is removed by the destructor.
        ownFolder_ = true;
    } else {
        std::filesystem::create_directories(folder_);
    }
    if (!jsonLog.empty()) sink_ = std::make_shared<TSimJsonSink>(jsonLog);
    std::promise<clockid_t> clk;
    auto clkFuture = clk.get_future();
    // clk is captured by reference; it stays alive because the constructor blocks on
    // clkFuture.get() until the thread has set it.
    thread_ = std::thread([this, &clk] {
        clockid_t id{};
        // Called on the loop thread itself, so loopClock_ measures that thread's CPU time.
        pthread_getcpuclockid(pthread_self(), &id);
        clk.set_value(id);
        loop_.run();
    });
    loopClock_ = clkFuture.get();
    running_ = true;
}

TSimHost::~TSimHost() {
    shutdown();
    if (ownFolder_) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

void TSimHost::shutdown() {
    // The destructor calls this again after an explicit shutdown; running_ makes that call return
    // at once.
    if (!running_) return;
    std::promise<void> done;
    // Devices shut down on the loop thread, and the caller waits for that before stopping the
    // loop.
    loop_.post([this, &done] {
        for (TSimDevice* d : devices())
            d->shutdown();
        done.set_value();
    });
    done.get_future().get();
    loop_.stop();
    thread_.join();
    running_ = false;
}

TSimDevice& TSimHost::addDevice(TSimDeviceOptions options) {
    // Default names count from 1: with two devices added, the new one is dev3.
    if (options.name.empty()) options.name = "dev" + std::to_string(devices().size() + 1);
    if (options.linkPath.empty()) options.linkPath = folder_ + "/" + options.name;
    auto dev = std::make_unique<TSimDevice>(loop_, std::move(options), epoch_, sink_);
    TSimDevice* raw = dev.get();
    std::promise<bool> started;
    // A failed start throws here, before the device is added to devices_.
    loop_.post([raw, &started] { started.set_value(raw->start()); });
    if (!started.get_future().get())
        throw std::runtime_error("cannot create the pseudo-terminal of " + raw->name());
    std::lock_guard g(m_devicesLock);
    devices_.push_back(std::move(dev));
    return *raw;
}

TSimDevice& TSimHost::addProbe(const std::string& profile, TSimDeviceOptions options) {
    // Any other name loads that profile only when options carries no probe, so probeProfile throws
    // for an unknown name only then.
    if (profile == "zrx") {
        if (!options.zrx) options.zrx = TZrxOptions{};
        options.zrx->probeAttached = false;
        options.probe.reset();
    } else if (profile == "zrx-probe") {
        if (!options.zrx) options.zrx = TZrxOptions{};
        if (!options.probe) options.probe = probeProfile("swl");
    } else if (!options.probe) {
        options.probe = probeProfile(profile);
    }
    return addDevice(std::move(options));
}

TSimDevice* TSimHost::device(const std::string& name) {
    for (TSimDevice* d : devices())
        if (d->name() == name) return d;
    return nullptr;
}

// Copies the pointers under the lock so callers can iterate without holding it.
std::vector<TSimDevice*> TSimHost::devices() const {
    std::lock_guard g(m_devicesLock);
    std::vector<TSimDevice*> out;
    for (const auto& d : devices_)
        out.push_back(d.get());
    return out;
}

double TSimHost::loopCpuSeconds() const {
    timespec ts{};
    clock_gettime(loopClock_, &ts);
    // tv_sec 2 and tv_nsec 500000000 give 2.5 seconds.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace pyrolog::sim
