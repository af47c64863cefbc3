#pragma once
// The byte link the flash writer talks through: it sends bytes to the probe and waits for the
// probe's replies. The writer runs on one thread (a probe thread, or the command line's main
// thread); the bytes arrive on another (the serial pump) and are queued here.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "probe/CommPrtDrv.h"

namespace pyrolog::firmware {

// The wait was cancelled (the probe thread is ending): the run stops where it is.
class LinkCancelledError : public std::runtime_error {
public:
    LinkCancelledError() : std::runtime_error("Firmware update cancelled") {}
};

class LoaderLink {
public:
    virtual ~LoaderLink() = default;
    // Sends the bytes; false when the link did not take them.
    virtual bool send(std::span<const uint8_t> bytes) = 0;
    // Everything received so far, waiting up to `timeout` for the first byte; empty after the
    // time-out. LinkCancelledError once cancel() was called.
    virtual std::vector<uint8_t> receive(std::chrono::milliseconds timeout) = 0;
    // Ends the current and every later wait (from any thread).
    virtual void cancel() = 0;
};

// A link over a send function, fed by the owner's receive path with deliver().
class QueuedLoaderLink : public LoaderLink {
public:
    using SendFn = std::function<int(const uint8_t* data, size_t size)>;
    explicit QueuedLoaderLink(SendFn send) : m_send(std::move(send)) {}
    // The serial transport of a probe: bytes go out through its SendData.
    explicit QueuedLoaderLink(probe::TCommDrv& port)
        : m_send([&port](const uint8_t* d, size_t n) { return port.SendData(d, n); }) {}

    bool send(std::span<const uint8_t> bytes) override;
    std::vector<uint8_t> receive(std::chrono::milliseconds timeout) override;
    void cancel() override;
    // Bytes from the probe (any thread).
    void deliver(const uint8_t* data, size_t size);

private:
    SendFn m_send;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<uint8_t> m_queue;
    bool m_cancelled = false;
};

} // namespace pyrolog::firmware
