#pragma once
// The flash update as a probe thread runs it: one per probe link, made when the link opens.
// While a run listens, the link's receive callback hands every byte here instead of to the
// packet parser; the probe thread runs the update and posts its progress; ending the thread
// cancels a run in progress.
//
//   receive callback:  if (update.listening()) { update.deliver(data, size); return; }
//   0x801F handler:    stopStreaming(); prepareTransfer();
//                      update.run(filename, [&](int p) { postProgress(p); });  // raises on failure
//                      then reconnect so the restarted probe is identified again
//   kill():            update.cancel();
#include <atomic>
#include <functional>
#include <string>

#include "firmware/FlashWriter.h"
#include "firmware/LoaderLink.h"

namespace pyrolog::firmware {

class FirmwareUpdate {
public:
    FirmwareUpdate(QueuedLoaderLink::SendFn send, std::string displayName,
                   LoaderTimings timings = {});
    FirmwareUpdate(probe::TCommDrv& port, std::string displayName, LoaderTimings timings = {})
        : FirmwareUpdate([&port](const uint8_t* d, size_t n) { return port.SendData(d, n); },
                         std::move(displayName), timings) {}

    // Receive side (any thread).
    bool listening() const { return m_running.load() && m_writer.Listening(); }
    void deliver(const uint8_t* data, size_t size) { m_link.deliver(data, size); }
    void cancel() { m_link.cancel(); }

    // Programs `filename`; `progress` sees at most 99 until the run is over, then 100 (also on
    // failure). Raises FirmwareFileError for a refused file (nothing sent), std::runtime_error
    // with the writer's message for a failed run, LinkCancelledError when cancelled.
    void run(const std::string& filename, const std::function<void(int)>& progress);
    int percent() const;
    // The last run failed after it had erased flash: the probe waits in its loader, and the next
    // run continues there (from any thread).
    bool leftInLoader() const { return m_writer.leftInLoader(); }
    // Steps of the link around every run (before the first run only).
    void setHooks(TFlashWriter::Hooks hooks) { m_writer.setHooks(std::move(hooks)); }

private:
    QueuedLoaderLink m_link;
    TFlashWriter m_writer;
    std::atomic<bool> m_running{false};
};

} // namespace pyrolog::firmware
