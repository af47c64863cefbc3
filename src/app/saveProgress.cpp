/*
 * Runs a save callback on a jthread, publishing progress and completion through atomics and the
 * outcome once finished; also converts annotation line endings.
 */
#include "app/saveProgress.h"

namespace pyrolog::app {

SaveJob::SaveJob(Save save) : m_save(std::move(save)) {}

void SaveJob::start() {
    m_worker = std::jthread([this](const std::stop_token& stop) {
        SaveOutcome out;
        try {
            // The progress callback stores the percent and returns false after cancel(); an
            // ECancelled thrown out of the save is reported as cancelled.
            const bool any = m_save([this, &stop](int percent) {
                m_percent = percent;
                return !stop.stop_requested();
            });
            out.kind = any ? SaveOutcome::saved : SaveOutcome::noData;
        } catch (const data::ECancelled&) {
            out.kind = SaveOutcome::cancelled;
        } catch (const std::exception& e) {
            out.kind = SaveOutcome::failed;
            out.message = e.what();
        }
        // The outcome is stored before m_finished is set, and result() reads it only after
        // joining.
        m_outcome = std::move(out);
        m_finished = true;
    });
}

SaveOutcome SaveJob::result() {
    if (m_worker.joinable()) m_worker.join();
    return m_outcome;
}

std::string annotationForEditor(const std::string& stored) {
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        // Only a '\r' directly followed by '\n' is dropped: "a\r\nb" becomes "a\nb", while a lone
        // '\r' stays.
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
        out += stored[i];
    }
    return out;
}

std::string annotationFromEditor(const std::string& edited) {
    std::string out;
    for (char c : edited) {
        // Every '\n' gets a '\r' in front, so an input that already has "\r\n" becomes "\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace pyrolog::app
