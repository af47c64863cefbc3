/*
 * Runs the `probe PORT VERB` commands on one probe once it is online. runProbeCommand removes each
 * verb's options from its arguments and refuses anything left over, then calls the verb's
 * function. Each function hands runOperation a lambda that runProbeOperation runs against the
 * probe; zrx verbs go through runZrx and the interface device instead. Parameter verbs use
 * ParamsSession, which joins a ProbeParamsEditor to a window-less view that keeps its messages.
 * Lambdas fill locals by reference that are read only after runOperation returns. Failures go to
 * err with status 1, and argument mistakes throw EUsageError.
 */
#include "cli/probeCommand.h"

#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "cli/progressBar.h"
#include "operations/calibrationUpload.h"
#include "operations/eepromImage.h"
#include "operations/interfaceDevice.h"
#include "operations/probeParamsEditor.h"
#include "operations/serviceCommands.h"

namespace pyrolog::cli {

namespace {

using app::ModalResult;
using app::OperationResult;

// The parameter window without a window: its fields show the edited record as it is, its
// messages are kept for the terminal, and no question is answered yes.
class TerminalParamsView : public app::ProbeParamsView {
public:
    // Set by ParamsSession once the editor exists; while null, every field reads as empty text.
    const app::ProbeParamsEditor* editor = nullptr;
    std::vector<std::string> messages;

    // Each field reads back the editor's own edited record, so whatever the editor checks or
    // stores is what it already holds.
    std::string enteredText(app::ParamField f) const override {
        return editor ? app::paramFieldText(editor->edited(), f) : std::string();
    }
    void refresh() override {}
    void showPage(app::ParamPage) override {}
    void showMessage(const std::string& text) override { messages.push_back(text); }
    // Any question the editor asks is answered no.
    bool confirm(const std::string&) override { return false; }
    void setStoreEnabled(bool) override {}
};

// The connection of the probe an operation runs on: there while runProbeOperation runs it.
probe::TProbeComm& connectionOf(const acquisition::ProbeRef& ref) {
    // Throws instead of returning null, so the operation ends with an error if the connection goes
    // away.
    probe::TProbeComm* connection = ref.connection();
    if (!connection) throw std::runtime_error("the probe's connection was closed");
    return *connection;
}

probe::TProbeCommBase& targetOf(const acquisition::ProbeRef& ref) {
    probe::TProbeCommBase* target = ref.operationTarget();
    if (!target) throw std::runtime_error("the probe's connection was closed");
    return *target;
}

// The parameter editor over the probe an operation runs on.
struct ParamsSession {
    // The view is declared before the editor because the editor is built with a reference to it.
    TerminalParamsView view;
    app::ProbeParamsEditor editor;
    ParamsSession(app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref)
        : editor(view, ops, [&ref] { return ref.operationTarget(); }) {
        view.editor = &editor;
    }
    // The editor's collected messages become the failure lines; mrNone marks the operation as not
    // done.
    OperationResult failed() const { return {ModalResult::mrNone, view.messages}; }
};

// The verb word and the arguments after it; takeOption removes options from args as they are read.
struct Verb {
    std::string name;
    std::vector<std::string> args;
};

// The error_code keeps a missing path or a folder from throwing here; all of them get the same
// message, before the probe is waited for.
void needFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("Unable to read " + path + ".");
}

// Runs one operation on the probe of `port` and reports how it ended; true on success.
bool runOperation(const std::string& port, const ProbeOperation& op, bool showProgress,
                  bool restarts, std::ostream& out, std::ostream& err) {
    // Steps run on showProgress: an initial 0, progress capped at 99, and 100 only on success.
    ProgressBar bar(out);
    if (showProgress) bar.show(0);
    const ProbeOperationRun run = runProbeOperation(
        port, op,
        [&bar, showProgress](int p) {
            if (showProgress) bar.show(std::min(p, 99));
        },
        err, restarts);
    if (showProgress) {
        if (run.result.ok()) bar.show(100);
        bar.end();
    }
    // A probe that never came online is reported on its own and counts as failure.
    if (!run.cameOnline) {
        err << "pyrolog-cli probe: the probe on " << port << " did not come online\n";
        return false;
    }
    if (!run.result.ok()) {
        for (const std::string& line : app::operationFailureLines(run.result))
            err << "pyrolog-cli probe: " << line << "\n";
        return false;
    }
    // A missing restart after an EEPROM store is only warned about; the operation still counts as
    // done.
    if (restarts && !run.restarted)
        err << "The probe on " << port << " did not identify itself after the operation.\n";
    return true;
}

// The editor saves the probe's parameter record as params.ini in a temporary folder, which is then
// printed. dir lives until return, so the file still exists when read.
int showParams(const std::string& port, std::ostream& out, std::ostream& err) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("Unable to make a temporary folder.");
    const std::string path = dir.filePath("params.ini").toStdString();
    const bool ok = runOperation(
        port,
        [&path](app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref) {
            ParamsSession s(ops, ref);
            if (!s.editor.saveFile(path)) return s.failed();
            return OperationResult{ModalResult::mrOk, {}};
        },
        false, false, out, err);
    if (!ok) return 1;
    out << readFileBytes(path, platform::settingsFile);
    return 0;
}

// With rom, the record goes to EEPROM and a restart is expected; otherwise to RAM with no restart.
// Both show progress.
int storeParams(const std::string& port, const std::string& file, bool rom, std::ostream& out,
                std::ostream& err) {
    needFile(file);
    std::string stored;
    const bool ok = runOperation(
        port,
        [&](app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref) {
            ParamsSession s(ops, ref);
            // A file with a value the probe may not take is refused before anything is sent.
            if (!s.editor.loadFile(file)) return s.failed();
            if (!(rom ? s.editor.storeInEeprom() : s.editor.storeInRam())) return s.failed();
            // The editor's last message is printed as the outcome of the store.
            if (!s.view.messages.empty()) stored = s.view.messages.back();
            return OperationResult{ModalResult::mrOk, {}};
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
        [&](app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref) {
            // Only a dual-EEPROM probe has an EEPROM 2; the others would answer with EEPROM 1.
            const auto probe = ref.snapshot();
            // A probe with no snapshot counts as one without a second EEPROM.
            if (eeprom == 2 && !(probe && probe->params->Fv9Probe))
                return OperationResult{
                    ModalResult::mrNone,
                    {"The probe on " + port + " has no second EEPROM: nothing was read."}};
            return app::readEepromImage(ops, ref, eeprom, image);
        },
        true, false, out, err);
    // On failure, no output file is written.
    if (!ok) {
        err << app::eepromNotDumpedMessage << "\n";
        return 1;
    }
    // The file is written only after a whole image was read, byte for byte.
    writeFileAtomically(outFile, std::string(image.begin(), image.end()));
    out << app::eepromDumpedMessage << " " << image.size() << " bytes written to " << outFile
        << "\n";
    return 0;
}

int uploadCalibration(const std::string& port, const std::string& file, std::ostream& out,
                      std::ostream& err) {
    // A file that cannot be read is refused before the probe is waited for.
    if (const std::string problem = app::calibrationFileProblem(file); !problem.empty())
        throw std::runtime_error(problem);
    const bool ok = runOperation(
        port,
        [&file](app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref) {
            // targetOf throws if the connection closed before the upload starts.
            return app::uploadCalibration(ops, targetOf(ref), file);
        },
        true, true, out, err);
    if (!ok) return 1;
    out << app::calibrationStoredMessage << "\n";
    return 0;
}

int dumpTables(const std::string& port, const std::string& folder, std::ostream& out,
               std::ostream& err) {
    // Folder creation errors are ignored through ec; whether the folder exists afterwards decides.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("Unable to make the folder " + folder + ".");
    std::vector<std::string> written;
    const bool ok = runOperation(
        port,
        [&](app::TProbeOperationStatus&, const acquisition::ProbeRef& ref) {
            std::vector<std::string> failures;
            written =
                app::dumpProbeTables(connectionOf(ref), 0, {folder, "tables", ".txt"}, failures);
            return OperationResult{ModalResult::mrOk, failures};
        },
        false, false, out, err);
    // The files written are listed even when the operation failed, so a partial dump is still
    // shown.
    for (const std::string& file : written)
        out << file << "\n";
    if (!ok) {
        err << "The tables of the probe on " << port << " were NOT all written.\n";
        return 1;
    }
    out << written.size() << " tables written to " << folder << "\n";
    return 0;
}

// Waits for the interface device on `port` (a probe behind it running, or the device alone
// answering) and runs one operation on it; prints what `op` returns.
int runZrx(const std::string& port, const std::function<std::string(app::InterfaceDevice&)>& op,
           std::ostream& out, std::ostream& err) {
    ProbeSession session;
    session.open({port}, err);
    // No probe or no ref for the port ends with status 1; nothing is added to err here.
    if (session.probes().empty() || !session.probes()[0]->ref) return 1;
    app::InterfaceDevice device(session.probes()[0]->ref);
    std::atomic<bool> stop{false};
    session.start(false);
    // stop is never set, so only an answer or the time limit ends the wait.
    waitFor([&device] { return device.answers(); }, 30000, stop);
    session.printProblems(err);
    // Three cases: nothing answered at all, something answered but it is not an interface device,
    // or op threw. Only the last gets the device's own error text.
    std::string failure;
    if (!device.answers())
        failure = "nothing answered on " + port;
    else if (!device.present())
        failure = "no interface device answers on " + port;
    else
        try {
            out << op(device) << "\n";
        } catch (const std::exception& e) {
            failure = "the interface device on " + port + ": " + e.what();
        }
    // The session is closed on every path that gets here, before the result is reported.
    session.close();
    if (failure.empty()) return 0;
    err << "pyrolog-cli probe: " << failure << "\n";
    return 1;
}

// The classic locale keeps '.' as the decimal point whatever the user's locale: fixed(4.2, 2) is
// "4.20".
std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

// The whole text must be one finite number: "12mA" is refused, while "-1" passes.
double milliamperes(const std::string& text) {
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    throw EUsageError("analog takes a current in mA, not " + text);
}

// A key's read or write whose failure names the key.
std::string naming(const std::string& key, const std::function<std::string()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        throw std::runtime_error("key " + key + ": " + e.what());
    }
}

// v.args[0] is the zrx verb and the rest are its arguments. Each verb's arguments are checked and
// op is built before runZrx waits for the device, so mistakes fail as usage errors first.
int zrxCommand(const std::string& port, const Verb& v, std::ostream& out, std::ostream& err) {
    if (v.args.empty()) throw EUsageError("zrx needs a verb");
    const std::string& verb = v.args[0];
    const std::vector<std::string> a(v.args.begin() + 1, v.args.end());
    // Wrong counts name what the verb takes: "zrx set" with one argument says "takes 2 arguments".
    const auto takes = [&](size_t n) {
        if (a.size() != n)
            throw EUsageError("zrx " + verb + " takes " +
                              (n == 0 ? std::string("no arguments")
                                      : std::to_string(n) + " argument" + (n > 1 ? "s" : "")));
    };
    // A device that does not confirm becomes an error, "did not confirm reset". A confirmed one
    // returns the text that is printed.
    const auto done = [](bool ok, const std::string& what) {
        if (!ok) throw std::runtime_error("did not confirm " + what);
        return what;
    };
    std::function<std::string(app::InterfaceDevice&)> op;
    if (verb == "identify") {
        takes(0);
        op = [](app::InterfaceDevice& d) {
            d.identify();
            return std::string("identify sent");
        };
    } else if (verb == "get") {
        takes(1);
        // The key is copied into the lambda, while done is captured by reference; both are used
        // only while runZrx runs.
        op = [key = a[0]](app::InterfaceDevice& d) {
            return naming(key, [&] { return key + "=" + d.value(key); });
        };
    } else if (verb == "set") {
        takes(2);
        op = [&, key = a[0], value = a[1]](app::InterfaceDevice& d) {
            return naming(key, [&] { return done(d.setValue(key, value), key + "=" + value); });
        };
    } else if (verb == "save") {
        takes(0);
        op = [&](app::InterfaceDevice& d) { return done(d.save(), "settings saved"); };
    } else if (verb == "reset") {
        takes(0);
        op = [&](app::InterfaceDevice& d) { return done(d.reset(), "reset"); };
    } else if (verb == "revert") {
        takes(0);
        op = [&](app::InterfaceDevice& d) { return done(d.revert(), "settings reverted"); };
    } else if (verb == "default") {
        takes(0);
        op = [&](app::InterfaceDevice& d) { return done(d.setDefaults(), "default settings"); };
    } else if (verb == "analog") {
        takes(1);
        // The current is parsed here so that a bad value fails before the device is waited for.
        const double ma = milliamperes(a[0]);
        op = [ma](app::InterfaceDevice& d) {
            d.sendAnalog(ma);
            // The device takes whole hundredths: what it was sent.
            return "analog output " + fixed(std::nearbyint(ma * 100.0) / 100.0, 2) + " mA";
        };
    } else if (verb == "ambients") {
        takes(0);
        op = [](app::InterfaceDevice& d) {
            // The three readings print on one line, each with three decimals.
            const std::array<double, 3> t = d.readAmbients(5000);
            return fixed(t[0], 3) + " " + fixed(t[1], 3) + " " + fixed(t[2], 3);
        };
    } else {
        throw EUsageError("unknown zrx verb " + verb);
    }
    return runZrx(port, op, out, err);
}

// The value of --NAME in args (which lose it), or `fallback`.
std::string takeOption(std::vector<std::string>& args, const std::string& name,
                       const std::string& fallback) {
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            const std::string value = optionValue(args, i);
            // Removes args[i-1] and args[i], the option and its value, which relies on optionValue
            // leaving i on the value. Only the first occurrence is taken, so a repeat stays in
            // args and noMore refuses it.
            args.erase(args.begin() + long(i) - 1, args.begin() + long(i) + 1);
            return value;
        }
    return fallback;
}

// Any leftover word starting with "--" is refused as an unknown option. Then the count must match:
// a word like "-x" counts as positional.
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
           "  upload-cal FILE             store calibration tables in the probe's EEPROM\n"
           "  tables --out DIR            write the probe's tables into DIR, one file each\n"
           "                              (tables_SERIAL_KIND.txt)\n"
           "  zrx identify|get KEY|set KEY VALUE|save|reset|revert|default|analog MA|ambients\n"
           "                              the interface device in front of the probe, or\n"
           "                              alone on PORT: prints the result\n\n"
           "A parameter file is checked as the parameter window checks it; a file with a value\n"
           "the probe may not take is refused and nothing is sent. Values the file leaves out\n"
           "keep the probe's own. The probe restarts after a store in EEPROM.\n"
           "Exit status: 0 done, 1 refused or failed, 2 wrong arguments.\n";
}

int runProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) throw EUsageError("probe takes a port and a verb");
    const std::string& port = args[0];
    // The port is args[0], the verb args[1], and all later words go to the verb.
    Verb v{args[1], {args.begin() + 2, args.end()}};
    if (v.name == "params") {
        noMore(v, 0);
        return showParams(port, out, err);
    }
    if (v.name == "dump") {
        // Options are taken out before noMore, so only unread words remain to be refused. Their
        // values are checked after that.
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
    if (v.name == "tables") {
        const std::string folder = takeOption(v.args, "--out", "");
        noMore(v, 0);
        if (folder.empty()) throw EUsageError("tables needs --out DIR");
        return dumpTables(port, folder, out, err);
    }
    // zrx takes its arguments unchanged and checks them itself.
    if (v.name == "zrx") return zrxCommand(port, v, out, err);
    if (v.name == "upload-cal") {
        // upload-cal has exactly one positional argument, the calibration file.
        noMore(v, 1);
        return uploadCalibration(port, v.args[0], out, err);
    }
    throw EUsageError("unknown verb " + v.name);
}

} // namespace pyrolog::cli
