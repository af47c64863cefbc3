/*
 * Turns the acquisition session's events into calls on a ReadingFeed. recorded maps each reading's
 * own time stamp to wall-clock milliseconds through a per-channel base, fixed at the first reading
 * of a run, and drops byte-for-byte repeats. pollProbe compares a probe's state, rate and serial
 * with what was last told and sends a ProbeInfo only when one changed, keeping an offline probe's
 * last identity. runStarted bumps the atomic run counter that recorded reads to know when to fix
 * its bases again. The reading path and the probe path keep separate per-channel tables, each used
 * by one thread.
 */
#include "publish/sessionFeed.h"

#include <chrono>
#include <cstring>

#include "acquisition/session.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"

namespace pyrolog::publish {

int64_t epochMs() {
    // system_clock gives wall time, counted from the Unix epoch.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ProbeInfo probeInfoOf(const probe::TProbeComm& t) {
    return probeInfoOf(*t.snapshot());
}

ProbeInfo probeInfoOf(const probe::ProbeSnapshot& snapshot) {
    const probe::ProbeSnapshot* probe = &snapshot;
    ProbeInfo info;
    // A multiplexer's port shows its multiplexer's address; a serial link its own name.
    info.link = probe->link;
    info.state = probe::stateText(probe->state);
    info.online = probe->online();
    // An offline probe's parameters are not read: only link, state and online are filled, the rest
    // stay empty or zero.
    if (!info.online) return info;
    const params::TProbeParams& p = *probe->params;
    info.serial = probe->id();
    info.name = p.strings.probeName;
    info.model = p.strings.modelNumber;
    // The interface device comes from the snapshot's model, while the probe's own model number
    // comes from its parameters.
    info.interfaceDevice = probe->model;
    info.rate = p.FuserRate;
    info.peakMode = p.FPeakMode;
    info.varMode = p.FVarMode;
    info.dualWavelength = p.FdwlMode;
    info.fields = p.validDataFields();
    return info;
}

void SessionFeed::recorded(int channel, const core::TDataPointV3* reading) {
    // A null reading is a sample counted but not kept; a negative channel has no slot.
    if (!reading || channel < 0) return;
    // The table grows on demand; only the recorder thread touches it.
    if (m_times.size() <= size_t(channel)) m_times.resize(size_t(channel) + 1);
    ChannelTime& c = m_times[size_t(channel)];
    const uint64_t run = m_run.load();
    if (c.run != run || (c.have && reading->TimeStamp < c.last.TimeStamp)) {
        // The first reading of a run (or of a probe that started again) fixes the channel's
        // time base: its stamp counts from there.
        c.run = run;
        c.have = false;
        // E.g. the clock at 1000500 ms and a stamp of 500 give a base of 1000000, so a later stamp
        // of 1500 becomes 1001500.
        c.base = epochMs() - int64_t(reading->TimeStamp);
    } else if (c.have && std::memcmp(&c.last, reading, sizeof c.last) == 0) {
        return; // the same reading again, for the graph's time base
    }
    c.last = *reading;
    c.have = true;
    // Sent as a batch of one reading.
    const TimedReading r{c.base + int64_t(reading->TimeStamp), *reading};
    m_target.readings(channel, {&r, 1});
}

void SessionFeed::pollProbes(const probe::TThreadList& probes) {
    for (int i = 0; i < probes.Count(); ++i)
        pollProbe(*probes.Get(i));
}

void SessionFeed::pollProbes(const acquisition::Session& session) {
    for (int i = 0; i < session.probeCount(); ++i)
        if (const auto probe = session.snapshot(i)) pollProbe(*probe);
}

void SessionFeed::pollProbe(const probe::TProbeComm& t) {
    pollProbe(*t.snapshot());
}

void SessionFeed::pollProbe(const probe::ProbeSnapshot& snapshot) {
    const probe::ProbeSnapshot* probe = &snapshot;
    const int channel = snapshot.channel;
    if (channel < 0) return;
    // Both tables grow together so one index serves both.
    if (m_told.size() <= size_t(channel)) {
        m_told.resize(size_t(channel) + 1);
        m_known.resize(size_t(channel) + 1);
    }
    Told& told = m_told[size_t(channel)];
    const std::string state = probe::stateText(probe->state);
    // While offline the last told rate and serial are reused, so going offline changes only the
    // state, and that alone makes it be told.
    const double rate = probe->online() ? probe->params->FuserRate : told.rate;
    // The serial number is read again too: it may come a moment after the state.
    const std::string serial = probe->online() ? probe->id() : told.serial;
    // Told's rate starts at -1, so the first poll of an online probe with any rate of 0 or more
    // differs and is told.
    if (state == told.state && rate == told.rate && serial == told.serial) return;
    ProbeInfo info = probeInfoOf(snapshot);
    ProbeInfo& known = m_known[size_t(channel)];
    // A non-empty serial means the channel's probe was identified while online before.
    if (!info.online && !known.serial.empty()) {
        // Offline: still the probe it was, only its state changed.
        const std::string link = info.link, text = info.state;
        info = known;
        info.link = link;
        info.state = text;
        info.online = false;
    }
    // Only an online description becomes the remembered identity.
    if (info.online) known = info;
    told = {state, info.serial, rate};
    m_target.probeChanged(channel, info);
}

void SessionFeed::virtualProbes(int firstChannel, const std::vector<std::string>& descriptions) {
    // The same first channel and descriptions send nothing again.
    if (firstChannel == m_virtualFirst && descriptions == m_virtualTold) return;
    m_virtualFirst = firstChannel;
    m_virtualTold = descriptions;
    for (size_t v = 0; v < descriptions.size(); ++v) {
        ProbeInfo info;
        // Serials number the descriptions from 1: the third description with firstChannel 4 goes
        // to channel 6 as "VP3".
        info.serial = "VP" + std::to_string(v + 1);
        info.link = "virtual";
        info.name = descriptions[v];
        info.state = "Running";
        info.online = true;
        info.isVirtual = true;
        info.fields = {params::dtTemp, params::dtCurrent};
        m_target.probeChanged(firstChannel + int(v), info);
    }
}

void SessionFeed::runStarted() {
    // A new run number makes each channel's next recorded reading fix a new base.
    ++m_run;
    m_runStart = epochMs();
    m_target.runChanged(RunState::running, m_runStart);
}

void SessionFeed::runStopped() {
    // Stopping reports idle with the start time of the run that just ended.
    m_target.runChanged(RunState::idle, m_runStart);
}

void SessionFeed::saving(bool on) {
    // Saving off returns to idle, not to running.
    m_target.runChanged(on ? RunState::saving : RunState::idle, m_runStart);
}

} // namespace pyrolog::publish
