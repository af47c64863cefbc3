/*
 * Implements two subcommands: firmware-info, which reads a firmware file and reports its format,
 * sections, checksums and whether it fits the flash, and firmware, which programs a probe.
 * runFirmwareCommand sends S-record files (.hex) to writeApplication, which works through
 * runProbeOperation. Every other file is opened as a section file and checked against the flash
 * range first. It then goes to programOverSerial or programOverMux, each of which opens a link
 * whose incoming bytes feed a QueuedLoaderLink and hands that link to programFlash. programFlash
 * identifies the probe, chooses by its identity whether to stop its stream, go on in the loader or
 * refuse, runs TFlashWriter behind a progress bar, and checks that the restarted probe answers.
 * Confirmation is asked only after the file checks and before any port or socket is opened.
 */
#include "cli/firmwareCommand.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "cli/progressBar.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "firmware/FlashWriter.h"
#include "firmware/TekHex.h"
#include "firmware/firmwareError.h"
#include "firmware/s19Reader.h"
#include "mux/MuxComm.h"
#include "mux/multiMuxSocket.h"
#include "operations/firmwareChoice.h"
#include "probe/linkIdentifier.h"
#include "probe/serialPumps.h"

namespace pyrolog::cli {

using namespace std::chrono_literals;

namespace {

const char* const confirmText = app::firmwareConfirmMessage;

// Returns a lowercased copy. The cast to unsigned char keeps std::tolower defined for bytes above
// 127 where char is signed.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The last address of a section is end() - 1, and words are counted as two bytes: for example
// total_bytes 4096 prints 2048 words.
void printSections(const firmware::TBaseFile& f, std::ostream& out) {
    out << "Sections:    " << f.sections.size() << " (in the order they are programmed)\n";
    for (const auto& s : f.sections)
        out << "  " << firmware::hexText(s.base, 6) << " .. "
            << firmware::hexText(uint32_t(s.end() - 1), 6) << "  " << s.len << " words\n";
    out << "Words:       " << f.total_bytes / 2 << " (" << f.total_bytes << " bytes)\n";
}

// A probe link name (COM3, mapped in prb.ini) or a device path.
std::pair<std::string, std::string> resolvePort(const std::string& port) {
    // A negative number means the argument is not a COM name, so it is kept as given and looked up
    // with "COM1" as the second argument. A COM name is upper-cased first, so com3 and COM3 give
    // the same name and the same lookup.
    if (core::comPortNumber(port) < 0) return {port, deviceOfPort(port, "COM1")};
    std::string name = port;
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {name, deviceOfPort(name, name)};
}

// The probe stops its stream and readies itself for a transfer, as before any upload.
void stopStream(probe::TCommDrv& port, firmware::QueuedLoaderLink& link) {
    // Each command is followed by a timed receive whose bytes are thrown away, so its answer does
    // not stay queued for the flash writer. The '0' command comes first, then 'K'.
    port.start('0');
    port.finish();
    link.receive(200ms);
    port.start('K');
    port.finish();
    link.receive(100ms);
}

// Nothing reached the flash: the probe, taken to its boot monitor to be identified, measures
// again.
void measureAgain(probe::LinkIdentifier& probe, const std::string& name, std::ostream& out,
                  std::ostream& err) {
    // startApplication reports success as a bool; on failure the message goes to err and the
    // caller still returns its own exit status.
    if (probe.startApplication())
        out << "The probe on " << name << " measures again.\n";
    else
        err << "The probe on " << name << " did not start its application again.\n";
}

// After the exit frame the probe restarts its application; true when it identifies itself.
bool identifiesAgain(probe::TCommDrv& port, firmware::QueuedLoaderLink& link) {
    // Up to 10 attempts. Each one empties the queue, sends 'V' and gathers replies in 50 ms reads
    // for 500 ms, so the worst case lasts about five seconds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        link.receive(0ms);
        port.start('V');
        port.finish();
        const auto deadline = std::chrono::steady_clock::now() + 500ms;
        std::vector<uint8_t> got;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto bytes = link.receive(50ms);
            got.insert(got.end(), bytes.begin(), bytes.end());
            // The two bytes may arrive in separate reads, so the whole gathered buffer is scanned
            // again after each read. The i + 1 bound also keeps an empty or one-byte buffer from
            // being read past its end.
            for (size_t i = 0; i + 1 < got.size(); ++i)
                if (got[i] == 0x02 && (got[i + 1] == 0x85 || got[i + 1] == 0x95)) return true;
        }
    }
    return false;
}

} // namespace

void firmwareInfoHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli firmware-info FILE\n\n"
           "Reads a probe firmware file without a probe and shows its format, its sections with\n"
           "their word addresses and sizes, and whether every record checksum is right. FILE is\n"
           "an S-record application (.hex), an extended Tektronix hex file (.x00) or an\n"
           "enciphered section file (.xx0). Exit status 1 when the file would be refused.\n";
}

// The error stream is not used here. Problems in the file surface as exceptions from ReadFile or
// openSectionFile, and only the flash-range check is turned into exit status 1.
int runFirmwareInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    if (args.size() != 1) throw EUsageError("firmware-info takes one file");
    const std::string& file = args[0];
    out << "File:        " << file << "\n";
    if (firmware::extensionAccepted(file, ".hex")) {
        firmware::TLoad load;
        load.ReadFile(file);
        // Reaching this line means ReadFile returned. The last byte address is base + size - 1:
        // base 0x10000 with size 0x100 shows 0x100FF.
        out << "Format:      Motorola S-records (probe application)\n"
            << "Image:       " << firmware::hexText(load.base, 6) << " .. "
            << firmware::hexText(load.base + load.size - 1, 6) << "  " << load.size
            << " bytes from " << load.dataRecords << " S2 records\n"
            << "Checksums:   all " << load.records << " records correct\n";
        return 0;
    }
    const auto f = firmware::openSectionFile(file);
    out << "Format:      " << f->formatName() << " (V9 flash, "
        << (f->is_enctypred() ? "secure loader" : "legacy loader") << ")\n";
    printSections(*f, out);
    // A record count of zero marks a format without record checksums.
    if (f->records)
        out << "Checksums:   all " << f->records << " records correct\n";
    else
        out << "Checksums:   none in this format (the probe's loader checks the payload)\n";
    // checkFitsFlash reports through FirmwareFileError. It is caught here so firmware-info prints
    // the reason and exits 1, while runFirmwareCommand lets the same error propagate.
    try {
        firmware::TFlashWriter::checkFitsFlash(*f, file);
        out << "Flash:       fits " << firmware::hexText(firmware::TFlashWriter::FlashStart, 6)
            << " .. " << firmware::hexText(firmware::TFlashWriter::FlashEnd - 1, 6) << "\n";
    } catch (const firmware::FirmwareFileError& e) {
        out << "Flash:       " << e.message() << "\n";
        return 1;
    }
    return 0;
}

namespace {

// With --yes no question is asked. Otherwise only "y" or "yes", in any case, confirms; an empty
// line or end of input leaves answer empty and counts as no.
bool confirmed(bool yes, std::ostream& out) {
    if (yes) return true;
    out << confirmText << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    if (lower(answer) == "y" || lower(answer) == "yes") return true;
    out << "Nothing was changed.\n";
    return false;
}

// An S-record application of an older probe, written into its code EEPROM by the probe thread
// through the boot monitor, as the probe menu does.
int writeApplication(const std::string& port, const std::string& file, bool yes, std::ostream& out,
                     std::ostream& err) {
    firmware::TLoad load;
    // The same ReadFile that firmware-info uses, run before the confirmation so a refused file
    // never prompts.
    load.ReadFile(file); // a file that cannot be used is refused before the probe is opened
    if (!confirmed(yes, out)) return 1;
    out << "Writing " << load.size << " bytes from " << file << " into the probe on " << port
        << "\n";
    ProgressBar bar(out);
    bar.show(0);
    // The lambda first makes sure the probe and its operation target still exist. It then checks
    // the file against the probe's Fv9Probe parameter before saveAppToROM, so a wrong file is
    // reported as a failure without writing.
    const ProbeOperationRun run = runProbeOperation(
        port,
        [&file](app::TProbeOperationStatus& ops, const acquisition::ProbeRef& ref) {
            const auto probe = ref.snapshot();
            probe::TProbeCommBase* target = ref.operationTarget();
            if (!probe || !target)
                return app::OperationResult{app::ModalResult::mrNone,
                                            {"the probe's connection was closed"}};
            if (!app::firmwareFileAccepted(file, probe->params->Fv9Probe))
                return app::OperationResult{app::ModalResult::mrNone,
                                            {probe->portName + ": " + app::wrongFirmwareMessage}};
            return ops.saveAppToROM(*target, file);
        },
        [&bar](int p) { bar.show(std::min(p, 99)); }, err);
    // Progress is capped at 99 while writing, so 100 appears only after a successful result.
    if (run.result.ok()) bar.show(100);
    bar.end();
    // A probe that never came online is reported before the result, whose failures would not say
    // why.
    if (!run.cameOnline) {
        err << "pyrolog-cli firmware: the probe on " << port << " did not come online\n";
        return 1;
    }
    if (!run.result.ok()) {
        for (const std::string& f : run.result.failures)
            err << "pyrolog-cli firmware: " << f << "\n";
        // A failed result with no failure text still gets a message, so exit status 1 is never
        // silent.
        if (run.result.failures.empty())
            err << "pyrolog-cli firmware: the probe did not finish the update\n";
        return 1;
    }
    out << "Firmware updated.\n";
    if (run.restarted)
        out << "The probe restarted and identified itself.\n";
    else
        err << "The probe on " << port << " did not identify itself after the update.\n";
    return 0;
}

} // namespace

void firmwareHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli firmware PORT FILE [--yes] [--resume]\n"
           "       pyrolog-cli firmware --mux ADDRESS PORT FILE [--yes] [--resume]\n\n"
           "Programs FILE into the flash of the V9 probe on PORT through the probe's loader:\n"
           "an extended Tektronix hex file (.x00) for a legacy loader, an enciphered section\n"
           "file (.xx0) for a secure one. The file is checked completely before anything is\n"
           "sent. The probe is identified first (also out of MODBUS mode); a probe without a\n"
           "flash loader is refused untouched. PORT is a link name (COM3, mapped to a device in\n"
           "prb.ini's [PortDevices]) or a device path; no other program may use it meanwhile.\n"
           "The probe restarts afterwards.\n\n"
           "  --mux ADDRESS  the probe is behind the multiplexer at ADDRESS, on its probe port\n"
           "                 PORT (COM0 is the first); the multiplexer's analog outputs are off\n"
           "                 while the flash is programmed\n"
           "  --yes          do not ask for confirmation\n"
           "  --resume       after an update that stopped part-way: a probe that waits in its\n"
           "                 flash loader is programmed there; one that answers (it lost power\n"
           "                 and restarted) is programmed from the beginning\n\n"
           "An S-record application file (.hex) of an older probe is written into its code\n"
           "EEPROM through the probe's boot monitor, page by page, as the probe menu does.\n"
           "Exit status: 0 updated, 1 refused or failed.\n";
}

namespace {

// The loader dialogue on an open link. The probe is identified first (out of MODBUS mode, which
// every normal end of the program leaves it in) and taken to its boot monitor, whose version
// says whether it has a flash loader; a probe that answers nothing may wait in its loader after
// an update that stopped part-way, where --resume goes on. Checks at the end that the restarted
// probe identifies itself.
int programFlash(probe::TCommDrv& port, firmware::QueuedLoaderLink& link, bool serial,
                 std::unique_ptr<firmware::TBaseFile> sections, const std::string& file,
                 const std::string& name, const firmware::LinkHooks& hooks, bool resume,
                 const std::string& retryLine, std::ostream& out, std::ostream& err) {
    using Kind = probe::LinkIdentity::Kind;
    // The identifier reads its answers through the same queue the writer will use later.
    probe::LinkIdentifier probe(
        port, [&link](std::chrono::milliseconds t) { return link.receive(t); }, serial);
    const probe::LinkIdentity id = probe.identifyMonitor();
    firmware::TFlashWriter writer(link, name);
    writer.setHooks(hooks);
    switch (id.kind) {
    case Kind::Nothing:
        // Silence alone does not start programming: the user must opt in with --resume, and the
        // hint repeats the exact command line.
        if (!resume) {
            err << "pyrolog-cli firmware: no probe answers on " << name << ". A probe whose "
                << "update stopped part-way waits in its flash loader, where it answers nothing; "
                << "to go on there, run: " << retryLine << " --resume\n";
            return 1;
        }
        out << "No probe answers on " << name << ": the update goes on in its flash loader.\n";
        // The loader drops the partial frames the questions left once the line is quiet.
        link.receive(300ms);
        link.receive(0ms);
        // The writer skips its own handshake and is told which loader kind the file needs.
        writer.assumeInLoader(sections->is_enctypred());
        break;
    case Kind::InterfaceDevice:
        err << "pyrolog-cli firmware: an interface device answers on " << name
            << ", but no probe behind it. Nothing was sent.\n";
        return 1;
    case Kind::Application:
        err << "pyrolog-cli firmware: the probe on " << name
            << " does not go to its boot monitor. Nothing was sent.\n";
        return 1;
    case Kind::BootMonitor:
        // Without dualEeprom the probe has no flash loader. It is refused before stopStream and
        // sent back to measuring.
        if (!id.dualEeprom()) {
            err << "pyrolog-cli firmware: the probe on " << name << " (boot monitor "
                << id.monitorVersion() << ") has no flash loader; it takes an S-record "
                << "application file (.hex), not " << file << ". Nothing was sent.\n";
            measureAgain(probe, name, out, err);
            return 1;
        }
        if (resume)
            out << "The probe on " << name
                << " answers: it is not in its flash loader, and the update starts from the "
                   "beginning.\n";
        // Reached only for a boot monitor with a flash loader; the Nothing path assumes a waiting
        // loader instead.
        stopStream(port, link);
        break;
    }
    out << "Programming " << sections->total_bytes / 2 << " words from " << file << " into the "
        << "probe on " << name << "\n";
    ProgressBar bar(out);
    bar.show(0);
    // The writer takes ownership of the sections; sections must not be used after this call.
    writer.program(std::move(sections), [&bar](int p) { bar.show(std::min(p, 99)); });
    // An empty errorString means success. On failure, a probe left in its loader gets the --resume
    // hint. A probe that started from the boot monitor has had nothing programmed, so it is told
    // to measure again.
    if (!writer.errorString().empty()) {
        bar.end();
        err << "pyrolog-cli firmware: " << writer.errorString() << "\n";
        if (writer.leftInLoader())
            err << "Run: " << retryLine << " --resume\n";
        else if (id.kind == Kind::BootMonitor)
            measureAgain(probe, name, out, err); // nothing was programmed
        return 1;
    }
    bar.show(100);
    bar.end();
    out << "Firmware updated.\n";
    // Only logged: the update counts as done, and the exit status stays 0 even if the probe does
    // not answer.
    if (identifiesAgain(port, link))
        out << "The probe restarted and identified itself.\n";
    else
        err << "The probe on " << name << " did not identify itself after the update.\n";
    return 0;
}

// Fails by exception when prb.ini maps no device, before the confirmation and before the port
// thread starts.
int programOverSerial(const std::string& portArg, const std::string& file,
                      std::unique_ptr<firmware::TBaseFile> sections, bool yes, bool resume,
                      std::ostream& out, std::ostream& err) {
    const auto [name, device] = resolvePort(portArg);
    if (device.empty()) throw std::runtime_error("No device is set for " + name + " in prb.ini");
    if (!confirmed(yes, out)) return 1;

    // The queue must exist before the port, because the port's receive callback delivers into it.
    // The queue's send lambda captures port by reference, so it reaches the port assigned on the
    // next line.
    auto pump = probe::SerialPump::create();
    if (!pump) throw std::runtime_error("the serial port thread did not start");
    std::unique_ptr<probe::TCommDrv> port;
    firmware::QueuedLoaderLink link(
        [&port](const uint8_t* d, size_t n) { return port->SendData(d, n); });
    port = pump->createPort(
        device, [&link](probe::TCommDrv*, const uint8_t* d, size_t n) { link.deliver(d, n); });
    // LastError is read before removePort moves the port away.
    if (!port || !port->Connect()) {
        const std::string why = port ? port->LastError() : std::string();
        if (port) pump->removePort(std::move(port));
        throw std::runtime_error("Unable to open " + name + " (" + device + ")" +
                                 (why.empty() ? "" : ": " + why));
    }
    // Hands the port back to the pump on every way out of programFlash, returns and exceptions
    // alike. Declared after link, it is destroyed first, so the port closes before the queue it
    // feeds goes away.
    struct PortCloser {
        probe::SerialPump& pump;
        std::unique_ptr<probe::TCommDrv>& port;
        ~PortCloser() { pump.removePort(std::move(port)); }
    } closer{*pump, port};
    // true marks a serial link for the identifier. Empty hooks are passed because nothing else
    // must react to the update.
    return programFlash(*port, link, true, std::move(sections), file, name, {}, resume,
                        "pyrolog-cli firmware " + portArg + " " + file, out, err);
}

// A probe port of a multiplexer: the loader dialogue travels in the multiplexer's data frames.
int programOverMux(const std::string& address, const std::string& portArg, const std::string& file,
                   std::unique_ptr<firmware::TBaseFile> sections, bool yes, bool resume,
                   std::ostream& out, std::ostream& err) {
    // Upper-cased so com2 is accepted. The 0 to 255 range lets the channel fit the uint8_t the mux
    // link takes.
    std::string name = portArg;
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const int channel = core::comPortNumber(name);
    if (channel < 0 || channel > 255)
        throw EUsageError("a probe port of a multiplexer is named COM0, COM1, ...");
    if (!confirmed(yes, out)) return 1;

    // The global mux mode is set before the socket set is built.
    core::globals().muxMode = true;
    // The mux flavour comes from prb.ini, with muxIndustrial when the key is absent or true.
    const core::TMuxFlavor flavor = core::config().readBool("Global", "muxIndustrial", true)
                                        ? core::muxIndustrial
                                        : core::muxEther;
    mux::TMultiMuxSocket set({{address, 8, flavor}}, nullptr, mux::TMuxNotices{},
                             mux::TMuxEndpoints::fromConfig(core::config()));
    const std::shared_ptr<mux::TMyMuxSocket> socket = set.sockets().front();
    if (!socket->connected()) throw std::runtime_error("Cannot connect to the mux at " + address);
    // A mux that sends no configuration in time is still used, with whatever num_ports holds; the
    // channel check below relies on that value.
    if (!socket->waitEvent.Wait(2000))
        err << "The mux at " << address << " did not send its configuration; assuming "
            << socket->num_ports << " ports\n";
    if (channel >= socket->num_ports)
        throw std::runtime_error("The mux at " + address + " has no probe port " + name + " (" +
                                 std::to_string(socket->num_ports.load()) + " ports)");
    // Raw pointer: the port belongs to muxLink, which outlives every use in programFlash.
    probe::TCommDrv* port = nullptr;
    firmware::QueuedLoaderLink link(
        [&port](const uint8_t* d, size_t n) { return port->SendData(d, n); });
    // Made after the queue it feeds: it is closed before the queue goes.
    mux::TMuxLink muxLink(socket, uint8_t(channel), mux::analogOffDuringUpdate(set.sockets()));
    port =
        muxLink.open([&link](probe::TCommDrv*, const uint8_t* d, size_t n) { link.deliver(d, n); });
    // false tells the identifier this is not a serial link. The mux hooks let the writer reach the
    // multiplexer during the update, and the name reads for example "COM2 at ADDRESS".
    return programFlash(*port, link, false, std::move(sections), file, name + " at " + address,
                        muxLink.firmwareHooks(), resume,
                        "pyrolog-cli firmware --mux " + address + " " + portArg + " " + file, out,
                        err);
}

} // namespace

// Options may come anywhere among the arguments. Any other argument starting with "--" is refused,
// while a single "-" counts as positional.
int runFirmwareCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> positional;
    std::string muxAddress;
    bool yes = false, resume = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--yes")
            yes = true;
        else if (a == "--resume")
            resume = true;
        else if (a == "--mux")
            muxAddress = optionValue(args, i);
        else if (a.rfind("--", 0) == 0)
            throw EUsageError("unknown option " + a);
        else
            positional.push_back(a);
    }
    if (positional.size() != 2) throw EUsageError("firmware takes a port and a file");
    const std::string& file = positional[1];
    // S-record files take the boot-monitor path, which supports neither resuming nor a
    // multiplexer, so those options are refused rather than ignored.
    if (firmware::extensionAccepted(file, ".hex")) {
        if (resume) throw EUsageError("--resume is for the flash loader of V9 probes");
        if (!muxAddress.empty()) throw EUsageError("--mux is for the flash loader of V9 probes");
        return writeApplication(positional[0], file, yes, out, err);
    }
    // The whole section file is opened and checked against the flash before any port is touched;
    // errors propagate to the caller as exceptions.
    auto sections = firmware::openSectionFile(file);
    firmware::TFlashWriter::checkFitsFlash(*sections, file);
    if (!muxAddress.empty())
        return programOverMux(muxAddress, positional[0], file, std::move(sections), yes, resume,
                              out, err);
    return programOverSerial(positional[0], file, std::move(sections), yes, resume, out, err);
}

} // namespace pyrolog::cli
