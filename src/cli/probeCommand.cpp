#include "cli/probeCommand.h"

#include <QTemporaryDir>
#include <filesystem>
#include <ostream>

#include "app/probeParamsEditor.h"
#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "cli/progressBar.h"

namespace pyrolog::cli {

namespace {

using app::TModalResult;
using app::TOperationResult;

// The parameter window without a window: its fields show the edited record as it is, its
// messages are kept for the terminal, and no question is answered yes.
class TerminalParamsView : public app::ProbeParamsView {
public:
    const app::ProbeParamsEditor* editor = nullptr;
    std::vector<std::string> messages;

    std::string enteredText(app::ParamField f) const override {
        return editor ? app::paramFieldText(editor->edited(), f) : std::string();
    }
    void refresh() override {}
    void showPage(app::ParamPage) override {}
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool confirm(const std::string&) override { return false; }
    void setStoreEnabled(bool) override {}
};

// The parameter editor over the probe thread an operation runs on.
struct ParamsSession {
    TerminalParamsView view;
    app::ProbeParamsEditor editor;
    ParamsSession(app::TProbeOperationStatus& ops, probe::TProbeComm& thread)
        : editor(view, ops, [&thread]() -> probe::TProbeCommBase* { return &thread; }) {
        view.editor = &editor;
    }
    TOperationResult failed() const { return {TModalResult::mrNone, view.messages}; }
};

struct Verb {
    std::string name;
    std::vector<std::string> args;
};

void needFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("Unable to read " + path + ".");
}

// Runs one operation on the probe of `port` and reports how it ended; true on success.
bool runOperation(const std::string& port, const TProbeOperation& op, bool showProgress,
                  bool restarts, std::ostream& out, std::ostream& err) {
    ProgressBar bar(out);
    if (showProgress) bar.show(0);
    const TProbeOperationRun run = runProbeOperation(
        port, op,
        [&bar, showProgress](int p) {
            if (showProgress) bar.show(std::min(p, 99));
        },
        err, restarts);
    if (showProgress) {
        if (run.result.ok()) bar.show(100);
        bar.end();
    }
    if (!run.cameOnline) {
        err << "pyrolog-cli probe: the probe on " << port << " did not come online\n";
        return false;
    }
    if (!run.result.ok()) {
        for (const std::string& f : run.result.failures)
            err << "pyrolog-cli probe: " << f << "\n";
        if (run.result.failures.empty())
            err << "pyrolog-cli probe: "
                << (run.result.modal == TModalResult::mrAbort ? "the probe did not answer in time"
                                                              : "the operation did not finish")
                << "\n";
        return false;
    }
    if (restarts && !run.restarted)
        err << "The probe on " << port << " did not identify itself after the operation.\n";
    return true;
}

int showParams(const std::string& port, std::ostream& out, std::ostream& err) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("Unable to make a temporary folder.");
    const std::string path = dir.filePath("params.ini").toStdString();
    const bool ok = runOperation(
        port,
        [&path](app::TProbeOperationStatus& ops, probe::TProbeComm& thread) {
            ParamsSession s(ops, thread);
            if (!s.editor.saveFile(path)) return s.failed();
            return TOperationResult{TModalResult::mrOk, {}};
        },
        false, false, out, err);
    if (!ok) return 1;
    out << readFileBytes(path);
    return 0;
}

int storeParams(const std::string& port, const std::string& file, bool rom, std::ostream& out,
                std::ostream& err) {
    needFile(file);
    std::string stored;
    const bool ok = runOperation(
        port,
        [&](app::TProbeOperationStatus& ops, probe::TProbeComm& thread) {
            ParamsSession s(ops, thread);
            // A file with a value the probe may not take is refused before anything is sent.
            if (!s.editor.loadFile(file)) return s.failed();
            if (!(rom ? s.editor.storeInEeprom() : s.editor.storeInRam())) return s.failed();
            if (!s.view.messages.empty()) stored = s.view.messages.back();
            return TOperationResult{TModalResult::mrOk, {}};
        },
        true, rom, out, err);
    if (!ok) return 1;
    out << stored << "\n";
    return 0;
}

int dumpEeprom(const std::string& port, int eeprom, const std::string& outFile, std::ostream& out,
               std::ostream& err) {
    std::vector<uint8_t> image;
    const bool ok = runOperation(
        port,
        [&](app::TProbeOperationStatus& ops, probe::TProbeComm& thread) {
            image.assign(size_t(std::max(thread.EEPROM_SIZE, 0)), 0);
            return ops.dump_eeprom(thread, eeprom, image.data(), image.size());
        },
        true, false, out, err);
    if (!ok) {
        err << app::eepromNotDumpedMessage << "\n";
        return 1;
    }
    writeFileAtomically(outFile, std::string(image.begin(), image.end()));
    out << app::eepromDumpedMessage << " " << image.size() << " bytes written to " << outFile
        << "\n";
    return 0;
}

int uploadCalibration(const std::string& port, const std::string& file, std::ostream& out,
                      std::ostream& err) {
    needFile(file);
    const bool ok = runOperation(
        port,
        [&file](app::TProbeOperationStatus& ops, probe::TProbeComm& thread) {
            return ops.saveCalToROM(thread, file);
        },
        true, true, out, err);
    if (!ok) return 1;
    out << "The calibration tables were stored.\n";
    return 0;
}

// The value of --NAME in args (which lose it), or `fallback`.
std::string takeOption(std::vector<std::string>& args, const std::string& name,
                       const std::string& fallback) {
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            const std::string value = optionValue(args, i);
            args.erase(args.begin() + long(i) - 1, args.begin() + long(i) + 1);
            return value;
        }
    return fallback;
}

void noMore(const Verb& v, size_t positional) {
    for (const auto& a : v.args)
        if (a.rfind("--", 0) == 0) throw EUsageError("unknown option " + a + " for " + v.name);
    if (v.args.size() != positional)
        throw EUsageError(v.name + (positional ? " takes one file" : " takes no arguments"));
}

} // namespace

void probeHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli probe PORT VERB [ARGS...]\n\n"
           "Works on the probe on PORT once it is online. PORT is a link name (COM3, mapped to a\n"
           "device in prb.ini's [PortDevices]) or a device path; no other program may use it\n"
           "meanwhile.\n\nVerbs:\n"
           "  params                      print the parameter record as a parameter file\n"
           "  dump [--eeprom 1|2] --out FILE\n"
           "                              read the whole EEPROM (1 unless told) into FILE\n"
           "  store-ram --params FILE     store a parameter file in the probe's RAM\n"
           "  store-rom --params FILE     store a parameter file in the probe's EEPROM\n"
           "  upload-cal FILE             store calibration tables in the probe's EEPROM\n\n"
           "A parameter file is checked as the parameter window checks it; a file with a value\n"
           "the probe may not take is refused and nothing is sent. Values the file leaves out\n"
           "keep the probe's own. The probe restarts after a store in EEPROM.\n"
           "Exit status: 0 done, 1 refused or failed, 2 wrong arguments.\n";
}

int runProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) throw EUsageError("probe takes a port and a verb");
    const std::string& port = args[0];
    Verb v{args[1], {args.begin() + 2, args.end()}};
    if (v.name == "params") {
        noMore(v, 0);
        return showParams(port, out, err);
    }
    if (v.name == "dump") {
        const std::string which = takeOption(v.args, "--eeprom", "1");
        const std::string file = takeOption(v.args, "--out", "");
        noMore(v, 0);
        if (which != "1" && which != "2") throw EUsageError("--eeprom is 1 or 2");
        if (file.empty()) throw EUsageError("dump needs --out FILE");
        return dumpEeprom(port, which == "1" ? 1 : 2, file, out, err);
    }
    if (v.name == "store-ram" || v.name == "store-rom") {
        const std::string file = takeOption(v.args, "--params", "");
        noMore(v, 0);
        if (file.empty()) throw EUsageError(v.name + " needs --params FILE");
        return storeParams(port, file, v.name == "store-rom", out, err);
    }
    if (v.name == "upload-cal") {
        noMore(v, 1);
        return uploadCalibration(port, v.args[0], out, err);
    }
    throw EUsageError("unknown verb " + v.name);
}

} // namespace pyrolog::cli
