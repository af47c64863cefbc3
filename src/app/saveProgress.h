#pragma once
// File/Save with progress: the recording is written on a worker thread while the window shows
// the progress and offers Cancel, so the main thread never waits for the disk.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "data/DataBuffer.h"

namespace pyrolog::app {

struct SaveOutcome {
    enum TKind { saved, noData, cancelled, failed } kind = failed;
    std::string message; // the failure's text, for the user
};

// One save. `save` runs on the worker (typically data::saveRecording with the progress given);
// it returns false when there was nothing to save. The channels must not be written meanwhile
// (a save happens with the acquisition stopped).
class SaveJob {
public:
    using Save = std::function<bool(const data::TProgressCallback& progress)>;

    explicit SaveJob(Save save);
    ~SaveJob() = default; // the worker is told to stop and joined
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    void start();
    void cancel() { m_worker.request_stop(); }
    bool finished() const { return m_finished.load(); }
    int percent() const { return m_percent.load(); }
    // Waits for the worker (at once when finished) and tells how it ended.
    SaveOutcome result();

private:
    Save m_save;
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_percent{0};
    SaveOutcome m_outcome;
    std::jthread m_worker; // last: joined before the members it uses go
};

// The annotation as stored (lines joined by "\r\n") and as edited (lines joined by "\n").
std::string annotationForEditor(const std::string& stored);
std::string annotationFromEditor(const std::string& edited);

} // namespace pyrolog::app
