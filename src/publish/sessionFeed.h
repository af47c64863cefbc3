#pragma once
// Connects a publisher to today's acquisition session: the front end calls it from the session's
// recorder callback (each reading once it is recorded), from its main-thread tick (the probes'
// states) and at the run's start, stop and save. It turns the session's readings into readings
// on the computer's clock, once each (the repeats that keep a slow probe on the graph's time base
// are left out), and the probe threads into probe descriptions.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "publish/readingFeed.h"

namespace pyrolog::probe {
class TProbeComm;
class TThreadList;
struct ProbeSnapshot;
} // namespace pyrolog::probe

namespace pyrolog::acquisition {
class Session;
}

namespace pyrolog::publish {

// Milliseconds since 1970 UTC.
int64_t epochMs();

// What the publisher is told of a probe thread; reads its identity (main thread).
ProbeInfo probeInfoOf(const probe::TProbeComm& thread);
ProbeInfo probeInfoOf(const probe::ProbeSnapshot& probe);

class SessionFeed {
public:
    explicit SessionFeed(ReadingFeed& target) : m_target(target) {}

    // On the session's recorder thread: a reading of a channel as it was recorded (none for a
    // sample that was counted but not kept).
    void recorded(int channel, const core::TDataPointV3* reading);

    // On the main thread, as often as the front end likes: probes whose state changed are told.
    void pollProbes(const probe::TThreadList& probes);
    void pollProbe(const probe::TProbeComm& thread);
    // The same over a session's probes, or over one probe's snapshot.
    void pollProbes(const acquisition::Session& session);
    void pollProbe(const probe::ProbeSnapshot& probe);
    // The virtual probes, on the channels from `firstChannel` on, by description; told again
    // only when they changed.
    void virtualProbes(int firstChannel, const std::vector<std::string>& descriptions);

    void runStarted();
    void runStopped();
    void saving(bool on);

private:
    struct ChannelTime {
        uint64_t run = 0;
        int64_t base = 0; // the computer's time of the reading stamped 0
        bool have = false;
        core::TDataPointV3 last;
    };
    struct Told {
        std::string state, serial;
        double rate = -1;
    };

    ReadingFeed& m_target;
    std::atomic<uint64_t> m_run{1};
    std::vector<ChannelTime> m_times; // recorder thread only
    std::vector<Told> m_told;         // main thread only
    std::vector<ProbeInfo> m_known;   // main thread only: the last identity of each channel
    int64_t m_runStart = 0;
    int m_virtualFirst = -1;
    std::vector<std::string> m_virtualTold; // main thread only
};

} // namespace pyrolog::publish
