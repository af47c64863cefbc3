#include "cli/recordCommand.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <thread>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "core/globals.h"
#include "data/DataBuffer.h"
#include "data/probeSettings.h"
#include "data/recording.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

void recordHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli record PORT... --seconds N --out BASE\n\n"
           "Connects to the probe on each PORT, waits until they are online (at most 30 s), "
           "records\n"
           "every probe's readings for N seconds and saves the recording as BASE.dat with one\n"
           "BASE <n>.bin per probe, as File/Save does; Pyrolog opens it as a viewer. PORT is a\n"
           "link name (COM3) or a device path. Probes that do not come online are left out.\n";
}

namespace {

void waitFor(const std::function<bool()>& done, uint32_t ms, const std::atomic<bool>& stop) {
    const uint32_t start = platform::GetTickCount();
    while (!done() && !stop && platform::GetTickCount() - start < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

int runRecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> ports;
    double seconds = 0;
    std::string base;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--seconds") {
            seconds = secondsValue(args, i);
        } else if (a == "--out") {
            base = optionValue(args, i);
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else {
            ports.push_back(a);
        }
    }
    if (ports.empty()) throw EUsageError("name at least one PORT");
    if (!(seconds > 0)) throw EUsageError("--seconds N is needed");
    if (base.empty()) throw EUsageError("--out names the recording");
    if (base.size() > 4 && base.substr(base.size() - 4) == ".dat") base.resize(base.size() - 4);
    const std::string headerPath = base + ".dat";
    const std::filesystem::path folder = std::filesystem::absolute(headerPath).parent_path();
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("the folder " + folder.string() + " does not exist");

    std::atomic<bool> stop{false};
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    TProbeSession session;
    data::TRecordingGroup group;
    std::vector<std::unique_ptr<data::TDiskDataBuffer>> buffers;
    session.open(ports, err);
    // Readings go straight into each probe's recording; the session's probes never change order.
    session.onReading = [&buffers](const TSessionProbe& p, const core::TDataPointV3& r) {
        buffers[static_cast<size_t>(p.index)]->AddPoint(&r);
    };
    session.start(false);
    auto allOnline = [&] {
        for (auto& p : session.probes())
            if (!p->thread || !p->thread->online()) return false;
        return true;
    };
    waitFor(allOnline, 30000, stop);

    const std::string scratchDir = core::globals().exeDir;
    for (auto& p : session.probes()) {
        const bool online = p->thread && p->thread->online();
        const params::TProbeParams* prm = online ? p->thread->Params1.get() : nullptr;
        const double rate = prm ? prm->FuserRate : 1.0;
        // Room for the whole run and a little more: a recording never wraps here.
        const double wanted = rate * seconds * 1.2 + 1000;
        auto b = std::make_unique<data::TDiskDataBuffer>(
            data::scratchFileName(scratchDir, true, p->name, p->index), false,
            static_cast<uint32_t>(std::min(wanted, 2.0e9)), rate);
        b->setGroup(&group);
        if (prm) {
            b->SetvalidDataFields(prm->FvalidDataFields);
            b->has_peaks = prm->FPeakMode;
            b->has_variance = prm->FVarMode;
            b->SetProbeId(p->thread->ID());
        }
        b->msPerPoint = static_cast<float>(1000.0 / rate);
        b->Clear();
        buffers.push_back(std::move(b));
        out << "# " << p->name << ": " << (online ? "recording" : "not online, left out") << "\n";
    }
    data::clearRingWrapped();
    session.setReading(true);
    const uint32_t start = platform::GetTickCount();
    waitFor([] { return false; }, static_cast<uint32_t>(seconds * 1000), stop);
    session.setReading(false);
    for (auto& b : buffers)
        b->EndRun();
    const double elapsed = (platform::GetTickCount() - start) / 1000.0;

    std::vector<data::TSaveChannel> channels;
    for (auto& p : session.probes()) {
        if (!p->thread || !p->thread->online()) continue;
        data::TSaveChannel c;
        c.index = p->index;
        c.buffer = buffers[static_cast<size_t>(p->index)].get();
        c.isDataDwl = p->thread->Params1->FdwlMode;
        c.serial = p->thread->ID();
        c.probeDesc = p->thread->Params1->strings.probeName.empty()
                          ? c.serial
                          : p->thread->Params1->strings.probeName;
        probe::TProbeComm* t = p->thread;
        c.saveSettings = [t](platform::TIniFileEx& header, int index) {
            data::save_settings(header, index, {t->Params1.get(), {}});
        };
        channels.push_back(std::move(c));
    }
    data::TSaveGlobals globals;
    globals.programVersion = core::globals().versionString;
    if (!channels.empty()) globals.msPerPoint = channels.front().buffer->msPerPoint;
    const bool saved = data::saveRecording(headerPath, channels, globals);
    session.close();
    if (!saved) {
        err << "pyrolog-cli record: no probe delivered readings; nothing was saved\n";
        return 1;
    }
    for (const auto& c : channels) {
        char line[160];
        std::snprintf(line, sizeof line, "# channel %d (%s): %u readings in %.1f s\n", c.index,
                      c.serial.c_str(), static_cast<unsigned>(c.buffer->count), elapsed);
        out << line;
    }
    out << "# saved " << headerPath << "\n";
    return 0;
}

} // namespace pyrolog::cli
