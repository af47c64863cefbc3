/*
 * Runs pyrolog-cli record: parses the options, opens the probes and multiplexers through
 * RecordingProbes, reads for the given seconds and saves BASE.dat through the probe session.
 * Notices from the multiplexers' threads are gathered under a mutex and printed on the command's
 * thread, which also polls the optional publisher while it waits. Before reading starts, each
 * channel's run is described beside its scratch file. After reading, the channels are gathered
 * again and outages are counted against snapshots taken before the start. The exit status is then
 * chosen from a failed save, a cut-short channel, lost probes and multiplexer notices.
 */
#include "cli/recordCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "cli/publishOption.h"
#include "cli/recoverCommand.h"
#include "cli/runNotices.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/DataBuffer.h"
#include "data/probeSettings.h"
#include "data/recording.h"
#include "data/scratchRecovery.h"
#include "mux/multiMuxSocket.h"
#include "mux/telnetThread.h"
#include "params/prbParams.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

void recordHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli record PORT... --seconds N --out BASE [--rate R] [--force]\n"
           "                         [--publish URL]\n"
           "       pyrolog-cli record --mux ADDRESS... [PORT...] --seconds N --out BASE [--rate "
           "R]\n"
           "                         [--force] [--publish URL]\n\n"
           "Connects to the probe on each PORT, waits until they are online (at most 30 s), "
           "records\n"
           "every probe's readings for N seconds and saves the recording as BASE.dat with one\n"
           "BASE <n>.bin per probe, as File/Save does; Pyrolog opens it as a viewer. PORT is a\n"
           "link name (COM3) or a device path. Probes that do not come online are left out.\n"
           "All channels of a recording share one rate: R readings per second (\"1/60\" ... "
           "\"1000\"),\n"
           "or by default the fastest probe's. A probe whose rate divides it keeps its rate and\n"
           "each of its readings is recorded as often as the rates differ; any other probe is\n"
           "set to that rate for the run, in its RAM (as the window's Start does).\n"
           "With --mux ADDRESS (repeatable) the probes are those behind the multiplexer at\n"
           "ADDRESS, named COM0, COM1, ... by its ports; PORT names, when given, choose among\n"
           "them. The recording carries the multiplexers' version banners, configuration and\n"
           "temperature statistics over the run, as the window's recordings do.\n"
           "The virtual probes of vprobe.ini in the program's folder are recorded as channels of\n"
           "their own after the probes' (none when the file is missing).\n"
           "An existing BASE.dat is replaced only with --force.\n"
           "A virtual probe whose formula gives no reading is named when it first fails.\n"
           "When the save fails (a full disk), the readings stay in the program's folder and\n"
           "pyrolog-cli recover saves them later.\n"
           "A probe that stops sending for a while is said when it stops and when it is back;\n"
           "the readings after such an outage keep their time, so the recording has a gap.\n"
           "Exit status: 0 when saved, 4 when saved but a probe (even for a while) or a\n"
           "multiplexer connection was lost, or a multiplexer dropped readings, during the\n"
           "recording; 5 when saved but a channel's recording was cut short (its disk was\n"
           "full); 1 when nothing was saved.\n"
        << publishHelp;
}

// Returns 1 when nothing was saved, 5 when a channel was cut short, 4 for lost probes or
// multiplexer notices, and 0 otherwise. Bad options raise EUsageError; a missing folder or an
// existing file without --force raises runtime_error.
int runRecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> ports, muxes;
    double seconds = 0, rate = 0;
    std::string base, publishUrl;
    bool force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--seconds") {
            seconds = secondsValue(args, i);
        } else if (a == "--rate") {
            // A rate that cannot be parsed becomes 0, which fails the range check below and so
            // gives the same usage error as one out of range.
            try {
                rate = params::textToRate(optionValue(args, i));
            } catch (const std::exception&) {
                rate = 0;
            }
            // The 1e-9 slack lets a parsed 1/60 pass despite rounding; the negated test also
            // rejects NaN.
            if (!(rate >= 1.0 / 60 - 1e-9 && rate <= 1000))
                throw EUsageError("--rate takes a rate from 1/60 to 1000 readings per second");
        } else if (a == "--mux") {
            muxes.push_back(optionValue(args, i));
        } else if (a == "--publish") {
            publishUrl = optionValue(args, i);
        } else if (a == "--out") {
            base = optionValue(args, i);
        } else if (a == "--force") {
            force = true;
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else {
            ports.push_back(a);
        }
    }
    if (ports.empty() && muxes.empty()) throw EUsageError("name at least one PORT");
    // The negated test rejects zero, negative and NaN values alike.
    if (!(seconds > 0)) throw EUsageError("--seconds N is needed");
    if (base.empty()) throw EUsageError("--out names the recording");
    // A trailing ".dat" is dropped, so "run.dat" and "run" name the same recording. A bare ".dat"
    // (size 4) is kept and becomes ".dat.dat".
    if (base.size() > 4 && base.substr(base.size() - 4) == ".dat") base.resize(base.size() - 4);
    const std::string headerPath = base + ".dat";
    // absolute() resolves a relative base against the current folder, so "out/run" checks that
    // ./out exists.
    const std::filesystem::path folder = std::filesystem::absolute(headerPath).parent_path();
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("the folder " + folder.string() + " does not exist");
    std::error_code ec;
    // With the error_code overload a failing check does not throw; it returns false and counts as
    // no file.
    if (!force && std::filesystem::exists(headerPath, ec))
        throw std::runtime_error(headerPath +
                                 " exists already; give --force to replace that recording");
    // Runs before anything is opened, so the runs reported are those of ended programs, not this
    // one's.
    noticeLeftRuns(err);

    std::atomic<bool> stop{false};
    // The termination request only sets stop, which the waits below and rec.open watch. An
    // interrupted recording therefore still reaches the save.
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    // Before the probes: it is told of readings until their session has ended.
    std::unique_ptr<CliPublishing> publishing;
    if (!publishUrl.empty()) publishing = std::make_unique<CliPublishing>(publishUrl, err);
    RecordingProbes rec;
    rec.virtualProbes = true;
    rec.muxes = muxes;
    // Lost multiplexer connections and dropped data, from the multiplexers' threads.
    std::mutex noticeLock;
    std::vector<std::string> notices;
    int noticeCount = 0;
    // Called from the multiplexers' threads: it only stores and counts under noticeLock, and err
    // is written on this thread. noticeCount is never reset by printing, so it counts every notice
    // for the exit status.
    rec.session.onNotice = [&](const std::string& text) {
        std::lock_guard g(noticeLock);
        notices.push_back(text);
        ++noticeCount;
    };
    const auto printNotices = [&] {
        std::lock_guard g(noticeLock);
        for (const std::string& n : notices)
            err << "# " << n << "\n";
        notices.clear();
    };
    if (publishing)
        rec.session.onRecorded = [&publishing](int channel, const core::TDataPointV3* r) {
            publishing->feed().recorded(channel, r);
        };
    // When open fails, nothing can be recorded, and the command ends with status 1 before any
    // channel is described.
    if (!rec.open(ports, seconds, stop, out, err, rate)) {
        err << "pyrolog-cli record: nothing was recorded\n";
        return 1;
    }
    ProbeSession& session = rec.session;
    auto& buffers = rec.buffers;
    // Milliseconds per reading from the shared rate: rate 50 gives 20 ms, rate 1/60 gives 60000
    // ms.
    const float msPerPoint = static_cast<float>(1000.0 / rec.rate);
    // Each channel's run is described beside its scratch file: a process that is killed leaves
    // readings that recovery can save as the probes' own.
    std::vector<std::string> channelNames;
    std::vector<const data::TDiskDataBuffer*> recordings;
    std::vector<data::SaveChannel> described;
    for (auto& p : session.probes()) {
        // Only probes marked in takesPart become channels. takesPart and buffers are indexed by
        // the probe's index, not by its position in probes().
        if (!rec.takesPart[static_cast<size_t>(p->index)]) continue;
        described.push_back(saveChannel(*p, *buffers[static_cast<size_t>(p->index)]));
        channelNames.push_back(p->name);
        recordings.push_back(buffers[static_cast<size_t>(p->index)].get());
    }
    // Virtual channels follow the probes' and are named VP1, VP2, ... from v + 1.
    for (size_t v = 0; v < rec.virtualBuffers.size(); ++v) {
        described.push_back(virtualSaveChannel(*rec.virtuals, int(v), *rec.virtualBuffers[v]));
        channelNames.push_back("VP" + std::to_string(v + 1));
        recordings.push_back(rec.virtualBuffers[v].get());
    }
    // Described before setReading(true), so a process killed during the run leaves scratch files
    // with their descriptions.
    session.describeRuns(std::move(described), msPerPoint);
    VirtualProbeNotices virtualNotices;
    RecordingNotices recordingNotices;
    // Runs on every pass of the wait and once more after reading stops, so problems are reported
    // while the recording goes on.
    auto sayWhatWentWrong = [&] {
        session.printProblems(err);
        if (rec.virtuals) virtualNotices.print(*rec.virtuals, err);
        recordingNotices.print(channelNames, recordings, err);
    };
    data::clearRingWrapped();
    // The feed learns the probe count and the virtual probes' descriptions and gets a first poll.
    // It is told the run started before reading is switched on.
    if (publishing) {
        std::vector<std::string> names;
        for (int v = 0; rec.virtuals && v < rec.virtuals->count(); ++v)
            names.push_back(rec.virtuals->at(v).description);
        publishing->feed().virtualProbes(int(session.probes().size()), names);
        publishing->poll(session.probes(), err);
        publishing->feed().runStarted();
    }
    // The multiplexers' version banners head the recording, as the window's do.
    mux::TMuxHeaderLines banners;
    if (const mux::TMultiMuxSocket* set = session.muxes()) {
        const auto endpoints = mux::TMuxEndpoints::fromConfig(core::config());
        std::vector<std::unique_ptr<mux::TGetVersionThread>> queries;
        // Only connected network sockets are asked for a version banner; USB ones are skipped.
        for (const auto& s : set->sockets())
            if (!s->usb() && s->connected())
                queries.push_back(std::make_unique<mux::TGetVersionThread>(
                    s->persistent_addr, endpoints.consolePort, banners));
        // A console that has printed its banner and is quiet for 300 ms has said it all.
        size_t seen = 0;
        uint32_t quietSince = platform::GetTickCount();
        // Waits at most 3000 ms, and less when every query has finished. For example, lines seen
        // at 100 and 250 ms and none after end the wait at about 550 ms.
        waitFor(
            [&] {
                if (banners.size() != seen) {
                    seen = banners.size();
                    quietSince = platform::GetTickCount();
                }
                return std::all_of(queries.begin(), queries.end(),
                                   [](const auto& q) { return q->finished(); }) ||
                       (seen > 0 && platform::GetTickCount() - quietSince >= 300);
            },
            3000, stop);
    }
    if (mux::TMultiMuxSocket* set = session.muxes()) {
        set->GetAmbient(); // a first value for the temperature statistics, now
        set->on_start();
    }
    // Outages before the recording are none of its business.
    std::vector<probe::ProbeSnapshotPtr> before;
    // before is filled in the order of probes() but read back by p->index below, so the two must
    // agree.
    for (auto& p : session.probes())
        before.push_back(p->snapshot());
    session.setReading(true);
    // start is taken after reading is switched on, so elapsed measures from then.
    const uint32_t start = platform::GetTickCount();
    // The predicate never ends the wait, so the wait lasts the full seconds (2.5 gives 2500 ms)
    // unless stop is set.
    waitFor(
        [&] {
            printNotices();
            sayWhatWentWrong();
            if (publishing) publishing->poll(session.probes(), err);
            return false;
        },
        static_cast<uint32_t>(seconds * 1000), stop);
    // Reading stops first, then the multiplexers are told and their last notices printed, before
    // the recordings are ended and problems reported.
    session.setReading(false);
    if (session.muxes()) session.muxes()->on_stop();
    printNotices();
    session.endRecordings();
    sayWhatWentWrong();
    // Includes the stop steps after the wait: a 10000 ms wait plus 40 ms of stopping gives 10.0 s.
    const double elapsed = (platform::GetTickCount() - start) / 1000.0;

    // A probe lost during the recording keeps what it recorded until then.
    std::vector<data::SaveChannel> channels;
    int lost = 0;
    for (auto& p : session.probes()) {
        if (!rec.takesPart[static_cast<size_t>(p->index)]) continue;
        channels.push_back(saveChannel(*p, *buffers[static_cast<size_t>(p->index)]));
        const auto probe = p->snapshot();
        const auto& was = before[static_cast<size_t>(p->index)];
        // Only outages since the snapshot count; with no snapshot they count from 0. For example,
        // 3 outages before and 5 now give 2.
        const int outages = probe->outages - (was ? was->outages : 0);
        // A probe still online and not lost counts only if it had outages during the run, reported
        // with their total time.
        if (probe->online() && !probe->lost()) {
            if (outages <= 0) continue;
            // Back before the end: the recording has a gap where its readings did not come.
            ++lost;
            char length[64];
            // The outage time since the snapshot, in seconds to one decimal: 1500 ms prints "1.5
            // s".
            std::snprintf(length, sizeof length, "%.1f s",
                          double(probe->outageMs - (was ? was->outageMs : 0)) / 1000.0);
            err << "# " << p->name << ": " << outages << (outages == 1 ? " outage" : " outages")
                << " during the recording, " << length
                << " without readings; the readings after each keep their time\n";
            continue;
        }
        // Any probe offline or lost at the end counts as lost, with its last problem text when
        // there is one.
        ++lost;
        const std::string why = p->problems.last();
        err << "# " << p->name << ": lost during the recording"
            << (why.empty() ? "" : " (" + why + ")") << "; its readings until then are saved\n";
    }
    // A virtual channel is saved only when it recorded something. An empty one is reported only
    // when sourceChannel is non-negative.
    for (size_t v = 0; v < rec.virtualBuffers.size(); ++v) {
        if (rec.virtualBuffers[v]->count > 0) {
            channels.push_back(virtualSaveChannel(*rec.virtuals, int(v), *rec.virtualBuffers[v]));
        } else if (rec.virtuals->sourceChannel(int(v)) >= 0) {
            const std::string why = rec.virtuals->at(int(v)).latest().lastError;
            // The description and the error text are passed through escapeControls before they
            // reach the terminal.
            err << "# VP" << v + 1 << " (" << escapeControls(rec.virtuals->at(int(v)).description)
                << "): no reading recorded" << (why.empty() ? "" : ": " + escapeControls(why))
                << "\n";
        }
    }
    data::SaveGlobals globals;
    globals.programVersion = core::globals().versionString;
    globals.msPerPoint = msPerPoint;
    if (const mux::TMultiMuxSocket* set = session.muxes()) {
        // The multiplexer header, configuration and statistics lines are built from the live set
        // together with the banners gathered before the run.
        mux::TMuxRecordingLines lines = mux::recordingLines(*set, banners);
        globals.muxHeader = std::move(lines.header);
        globals.muxCfg = std::move(lines.cfg);
        globals.muxStatLines = std::move(lines.statLines);
    }
    if (publishing) publishing->feed().saving(true);
    bool saved = false;
    std::string saveError;
    // Save exceptions are caught into saveError so that close and the publisher's finish still run
    // before any return.
    try {
        saved = session.saveRecording(headerPath, channels, globals);
    } catch (const std::exception& e) {
        saveError = e.what();
    }
    session.close();
    if (publishing) {
        publishing->feed().saving(false);
        publishing->finish(err);
    }
    // After a failed save each channel's buffer is kept for recovery, and only those on disk are
    // named in the advice. Status 1.
    if (!saveError.empty()) {
        // The readings stay where they are, with their descriptions, for a later recover.
        std::vector<std::string> kept;
        for (const auto& c : channels) {
            session.changeRecording(c.recording,
                                    [](data::TDiskDataBuffer& b) { b.keepForRecovery(); });
            if (c.recording->IsOnDisk()) kept.push_back(c.recording->SaveFileName());
        }
        err << "pyrolog-cli record: " << saveError << "\n" << keptReadingsText(kept) << "\n";
        return 1;
    }
    // No exception but nothing saved means no channel had readings.
    if (!saved) {
        err << "pyrolog-cli record: no probe delivered readings; nothing was saved\n";
        return 1;
    }
    for (const auto& c : channels) {
        // The serial number is the device's own text.
        char line[80];
        // Every channel shares the same elapsed time, e.g. "): 500 records in 10.0 s".
        std::snprintf(line, sizeof line, "): %u records in %.1f s\n",
                      static_cast<unsigned>(c.recording->count), elapsed);
        out << "# channel " << c.index << " ("
            << escapeControls(c.isVirtual ? c.probeDesc : c.serial) << line;
    }
    out << "# saved " << headerPath << "\n";
    // A cut-short channel gives 5 even when probes were also lost.
    if (recordingNotices.any()) {
        err << "pyrolog-cli record: the recording was cut short; " << headerPath
            << " holds the readings recorded until then\n";
        return 5;
    }
    int interrupted = 0;
    {
        // noticeCount is read under the lock it is written under.
        std::lock_guard g(noticeLock);
        interrupted = noticeCount;
    }
    if (interrupted)
        err << "# the recording is not whole: " << interrupted << " multiplexer notice"
            << (interrupted > 1 ? "s" : "") << " above\n";
    // Any lost probe or multiplexer notice gives 4.
    return lost > 0 || interrupted > 0 ? 4 : 0;
}

} // namespace pyrolog::cli
