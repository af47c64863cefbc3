#include "app/saveProgress.h"

namespace pyrolog::app {

TSaveJob::TSaveJob(TSave save) : m_save(std::move(save)) {}

void TSaveJob::start() {
    m_worker = std::jthread([this](const std::stop_token& stop) {
        TSaveOutcome out;
        try {
            const bool any = m_save([this, &stop](int percent) {
                m_percent = percent;
                return !stop.stop_requested();
            });
            out.kind = any ? TSaveOutcome::saved : TSaveOutcome::noData;
        } catch (const data::ECancelled&) {
            out.kind = TSaveOutcome::cancelled;
        } catch (const std::exception& e) {
            out.kind = TSaveOutcome::failed;
            out.message = e.what();
        }
        m_outcome = std::move(out);
        m_finished = true;
    });
}

TSaveOutcome TSaveJob::result() {
    if (m_worker.joinable()) m_worker.join();
    return m_outcome;
}

std::string annotationForEditor(const std::string& stored) {
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
        out += stored[i];
    }
    return out;
}

std::string annotationFromEditor(const std::string& edited) {
    std::string out;
    for (char c : edited) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace pyrolog::app
