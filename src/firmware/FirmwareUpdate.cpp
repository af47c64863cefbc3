/*
 * Runs one flash update through TFlashWriter over a queued loader link. m_running is set only
 * while run is active, and progress stays at 99 or below until the run has ended.
 */
#include "firmware/FirmwareUpdate.h"

#include <algorithm>

namespace pyrolog::firmware {

FirmwareUpdate::FirmwareUpdate(QueuedLoaderLink::SendFn send, std::string displayName,
                               LoaderTimings timings)
    : m_link(std::move(send)), m_writer(m_link, std::move(displayName), timings) {}

int FirmwareUpdate::percent() const {
    const int p = m_writer.percent_done();
    // Until the writer reports Done, the value is held at 99 or below.
    return m_writer.Done() ? p : std::min(p, 99);
}

void FirmwareUpdate::run(const std::string& filename, const std::function<void(int)>& progress) {
    struct Running {
        std::atomic<bool>& flag;
        const std::function<void(int)>& progress;
        // The destructor runs on normal return and on any exception. It clears the running flag
        // and reports 100.
        ~Running() {
            flag = false;
            if (progress) progress(100);
        }
    } running{m_running, progress};
    m_running = true;
    m_writer.start_program(filename, [&progress](int p) {
        if (progress) progress(std::min(p, 99));
    });
    m_writer.raise_error_if_present();
}

} // namespace pyrolog::firmware
