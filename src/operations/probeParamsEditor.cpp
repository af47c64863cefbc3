/*
 * Keeps two copies of one probe's parameter record: m_stored, the record as last read from or
 * stored in the probe, and m_edit, the working copy the window changes. Entered texts are checked
 * on a trial copy and taken into m_edit only when accepted, and the changed marks compare m_edit
 * with m_stored. Storing commits the fields, finds the probe again through the lookup, and hands
 * m_edit to the operation status object for RAM or EEPROM. Only a successful store makes m_stored
 * equal m_edit. File saving, file loading and EEPROM dumps also report their outcome through the
 * view and return whether they succeeded.
 */
#include "operations/probeParamsEditor.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "acquisition/session.h"
#include "core/globals.h"
#include "operations/probeOperationStatus.h"
#include "platform/iniFileEx.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

using params::TLookupTable;
using params::TProbeParams;

// Asked in commitFields only when the new address is not 1 and also differs from the address
// already in the copy.
const char* const modbusAddressQuestion =
    "You are about to set the MODBUS address to a value other than 1. This configuration will "
    "NOT work through a mux.\nFurthermore, since the pyrometer is not a multi-drop device, there "
    "is usually no reason to set the address away\nfrom the factory default of 1.\n\nDo you wish "
    "to proceed?";
const char* const eepromDumpedMessage = "EEPROM was dumped.";
const char* const eepromNotDumpedMessage = "EEPROM was NOT dumped.";
// Shown by onlineProbe, which disables storing at the same time.
const char* const probeGoneMessage =
    "The probe is no longer online. Its settings cannot be stored until the window is opened "
    "again.";

namespace {

// The window's copies: the record and the program's own switch that the record's copy leaves
// out (the fixed dual-wavelength emissivities applied to graph and log data).
void copyRecord(TProbeParams& to, const TProbeParams& from) {
    to.Assign(from);
    to.applyUserEmissToGraph = from.applyUserEmissToGraph;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ProbeParamsEditor::ProbeParamsEditor(ProbeParamsView& view, TProbeOperationStatus& operations,
                                     ProbeLookup probe)
    : m_view(view), m_operations(operations), m_probe(std::move(probe)) {
    // The lookup is called once here. When it finds no probe, m_port and m_spans stay empty and
    // both records keep their constructed state, so title falls back to the empty record's
    // FProbeID.
    if (probe::TProbeCommBase* prb = m_probe()) {
        m_port = prb->PortName;
        copyRecord(m_stored, *prb->snapshot()->params);
        // The channels' temperature spans (first to last temperature of their tables).
        const auto span = [&](size_t ch) {
            // A missing table set, channel or I2T table gives the span {0, 0}. An I2T table whose
            // first row has Y 600 and last row Y 1800 gives {600, 1800}.
            const auto* chan = prb->CalTablesY ? prb->CalTablesY->chans[ch].get() : nullptr;
            const params::TI2TTable* t = chan ? chan->I2T.get() : nullptr;
            return t && t->Count() ? std::pair{t->Get(0).Y, t->Get(t->Count() - 1).Y}
                                   : std::pair{0.0, 0.0};
        };
        // Only channels 0 and 1 are read; the spans are handed to applyParamField and
        // readParameterFile.
        m_spans = {span(0), span(1)};
        // m_edit starts equal to m_stored, so no field, flag or table shows as changed until the
        // user edits one.
        copyRecord(m_edit, m_stored);
    }
}

// The serial number is preferred and the probe ID is used only when it is empty; " on PORT" is
// added only when a port name was read. Serial "A1" on port "P2" gives "Probe Parameters: A1 on
// P2".
std::string ProbeParamsEditor::title() const {
    const std::string& serial = m_stored.strings.serialNumber;
    return "Probe Parameters: " + (serial.empty() ? m_stored.FProbeID : serial) +
           (m_port.empty() ? std::string() : " on " + m_port);
}

// Looks the probe up afresh on each call, so a probe removed since the window opened reads as
// absent.
bool ProbeParamsEditor::probePresent() const {
    probe::TProbeCommBase* prb = m_probe();
    return prb && prb->online();
}

// Returns the probe only when it is online. Otherwise it disables storing and shows the message
// itself, so callers only need to return on null.
probe::TProbeCommBase* ProbeParamsEditor::onlineProbe() {
    probe::TProbeCommBase* prb = m_probe();
    if (prb && prb->online()) return prb;
    m_view.setStoreEnabled(false);
    m_view.showMessage(probeGoneMessage);
    return nullptr;
}

// Also re-enables storing when a probe that went away is online again.
void ProbeParamsEditor::probesChanged() {
    m_view.setStoreEnabled(probePresent());
}

// Fields are taken in paramFields order, and a field whose text equals the copy's current text is
// skipped without being parsed. Each changed field is applied to a fresh trial copy, so a refused
// value leaves m_edit as it was. Fields accepted before the refused one stay in m_edit.
bool ProbeParamsEditor::commitFields() {
    for (const ParamFieldInfo& info : paramFields()) {
        const std::string text = m_view.enteredText(info.field);
        if (text == paramFieldText(m_edit, info.field)) continue;
        params::TProbeParams trial{""};
        copyRecord(trial, m_edit);
        try {
            applyParamField(trial, info.field, text, m_spans);
        } catch (const ParamValueError& e) {
            m_view.showPage(e.page());
            m_view.showMessage(e.what());
            return false;
        }
        // Setting 5 when the copy already holds 5 asks nothing. Declining shows the field's page
        // and leaves m_edit without this field's change.
        if (info.field == ParamField::ModbusAddress && trial.FModbusAddr != 1 &&
            trial.FModbusAddr != m_edit.FModbusAddr && !m_view.confirm(modbusAddressQuestion)) {
            m_view.showPage(info.page);
            return false;
        }
        copyRecord(m_edit, trial);
    }
    return true;
}

// Works on a throwaway copy with only the entered log rate applied, so m_edit never changes. A
// refused rate shows its page and message, a WdException from min_wd_sec shows only its message,
// and both cases return "".
std::string ProbeParamsEditor::safeWatchdogText() {
    params::TProbeParams trial{""};
    trial.Assign(m_edit);
    try {
        applyParamField(trial, ParamField::UserRate, m_view.enteredText(ParamField::UserRate));
        return formatNumber(trial.min_wd_sec());
    } catch (const ParamValueError& e) {
        m_view.showPage(e.page());
        m_view.showMessage(e.what());
    } catch (const params::WdException& e) {
        m_view.showMessage(e.what());
    }
    return {};
}

// Flags go straight into m_edit without a refresh; flagChanged compares them with m_stored.
void ProbeParamsEditor::setFlag(size_t index, bool value) {
    setParamFlag(m_edit, index, value);
}

bool ProbeParamsEditor::flag(size_t index) const {
    return paramFlag(m_edit, index);
}

// Compares the texts both records format, so two values that format to the same text count as
// unchanged.
bool ProbeParamsEditor::fieldChanged(ParamField f) const {
    return paramFieldText(m_edit, f) != paramFieldText(m_stored, f);
}

bool ProbeParamsEditor::flagChanged(size_t index) const {
    return paramFlag(m_edit, index) != paramFlag(m_stored, index);
}

bool ProbeParamsEditor::tableChanged(ParamTable t) const {
    return !paramTable(m_edit, t).IsSameAs(paramTable(m_stored, t));
}

// Returns a reference into m_edit. Changes made through it show in tableChanged, but unlike
// setTableRows the view is not refreshed here.
params::TLookupTable& ProbeParamsEditor::table(ParamTable t) {
    return paramTable(m_edit, t);
}

TableKind ProbeParamsEditor::tableKind(ParamTable t) const {
    return paramTableKind(m_edit, t);
}

void ProbeParamsEditor::setTableRows(ParamTable t, const std::vector<params::TLookupEntry>& rows) {
    paramTable(m_edit, t).assignRows(rows);
    m_view.refresh();
}

// Order matters: a refused text stops before the probe is touched, and the probe is found again
// only after that. The graph switch is set on the probe thread before the save and is not set back
// if the save fails.
bool ProbeParamsEditor::store(bool eeprom) {
    if (!commitFields()) return false;
    probe::TProbeCommBase* prb = onlineProbe();
    if (!prb) return false;
    prb->Setapply_dwl_user_e(m_edit.applyUserEmissToGraph);
    const OperationResult r = eeprom ? m_operations.SaveParamsToROM(*prb, m_edit)
                                     : m_operations.SaveParamsToRAM(*prb, m_edit);
    const char* where = eeprom ? "EEPROM" : "RAM";
    if (r.ok()) {
        // Only a successful store moves m_stored to m_edit, so the refresh clears every changed
        // mark.
        copyRecord(m_stored, m_edit);
        m_view.refresh();
        m_view.showMessage(std::string("The parameters were stored in ") + where + ".");
        return true;
    }
    // Each reported failure goes on its own line. With none reported, mrAbort is read as a timeout
    // and any other result as a cancel.
    std::string why;
    for (const auto& f : r.failures)
        why += "\n" + f;
    if (why.empty())
        why = r.modal == ModalResult::mrAbort ? "\nThe probe did not answer in time."
                                              : "\nThe operation was cancelled.";
    m_view.showMessage(std::string("The parameters were NOT stored in ") + where + "." + why);
    // Storing stays enabled only while the probe is still present.
    m_view.setStoreEnabled(probePresent());
    return false;
}

bool ProbeParamsEditor::storeInRam() {
    return store(false);
}

bool ProbeParamsEditor::storeInEeprom() {
    return store(true);
}

// Discards every edit since the last store, including fields already committed, flags and tables.
void ProbeParamsEditor::revert() {
    copyRecord(m_edit, m_stored);
    m_view.refresh();
}

bool ProbeParamsEditor::resetToDefaults() {
    // Texts typed meanwhile are taken first: a refused one is shown and nothing is reset.
    if (!commitFields()) return false;
    if (!m_view.confirm(factoryDefaultsQuestion)) return false;
    // Only m_edit takes the defaults; m_stored keeps the probe's values, so every difference shows
    // as a change.
    useFactoryDefaults(m_edit);
    m_view.refresh();
    return true;
}

// A parameter file: INI text with the window's fields (numbers with a decimal point), its
// switches and its three tables. Loading checks every value as the window does.
bool ProbeParamsEditor::saveFile(const std::string& path) {
    // Commits first so the file holds the texts now entered; a refused text writes nothing.
    if (!commitFields()) return false;
    {
        // The file is truncated before the INI writer opens it, so the writer starts from an empty
        // file. A path that cannot be opened stops here with a message.
        std::ofstream truncate(path, std::ios::trunc);
        if (!truncate) {
            m_view.showMessage("Unable to write the parameter file " + path + ".");
            return false;
        }
    }
    platform::TIniFileEx ini(path);
    ini.BeginBatch();
    // Only fields paramFieldShown reports for this record are written; the true argument selects
    // the file form of the text.
    for (const ParamFieldInfo& f : paramFields())
        if (paramFieldShown(m_edit, f.field))
            ini.WriteString("Parameters", paramFieldKey(f.field),
                            paramFieldText(m_edit, f.field, true));
    const auto& flags = paramFlags();
    for (size_t i = 0; i < flags.size(); ++i)
        if (!flags[i].secondHead || secondHeadRecord(m_edit))
            ini.WriteBool("Switches", flags[i].caption, paramFlag(m_edit, i));
    for (ParamTable t : kParamTables) {
        const TLookupTable& table = paramTable(m_edit, t);
        // Each table gets its own section: "Rows" holds the count, followed by rows keyed from 1
        // as "X Y". A two-row table gives Rows=2, then 1 and 2.
        ini.WriteInteger(tableCaption(t), "Rows", table.Count());
        for (int i = 0; i < table.Count(); ++i)
            ini.WriteString(tableCaption(t), std::to_string(i + 1),
                            fileNumber(table.Get(i).X) + " " + fileNumber(table.Get(i).Y));
    }
    if (!ini.EndBatch()) {
        m_view.showMessage("Unable to write the parameter file " + path + ".");
        return false;
    }
    return true;
}

bool ProbeParamsEditor::loadFile(const std::string& path) {
    std::string text;
    try {
        // The whole file is read before any parsing; a read error is reported with its reason and
        // changes nothing.
        text = platform::readWholeFile(path, kParameterFile);
    } catch (const platform::WholeFileError& e) {
        m_view.showMessage("Unable to read the parameter file " + path + ".\n" + e.what() + ".");
        return false;
    }
    // Parsed into a trial copy of m_edit, so a file with any refused value leaves m_edit unchanged
    // and shows the page of that value.
    params::TProbeParams trial{""};
    copyRecord(trial, m_edit);
    try {
        readParameterFile(trial, text, path, m_spans);
    } catch (const ParamValueError& e) {
        m_view.showPage(e.page());
        m_view.showMessage("The parameter file " + path + " was not loaded.\n" + e.what());
        return false;
    }
    copyRecord(m_edit, trial);
    m_view.refresh();
    return true;
}

// An empty serial becomes "unknown". Path separators, wildcard and quote characters, and control
// characters become '_', and "." or ".." becomes "_". Folder "/opt/app", serial "AB/12", n 1 gives
// "/opt/app/AB_12 EEPROM1 Image.bin".
std::string ProbeParamsEditor::dumpFileName(const std::string& folder, const std::string& serial,
                                            int n) {
    std::string clean = serial.empty() ? std::string("unknown") : serial;
    for (char& c : clean)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 32)
            c = '_';
    if (clean == "." || clean == "..") clean = "_";
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + clean + " EEPROM" + std::to_string(n) + " Image.bin";
}

std::optional<std::string> ProbeParamsEditor::dumpEeprom(int eeprom) {
    // EEPROM 1 is always accepted and 2 only when the stored record has Fv9Probe set. Any other
    // number is refused before the probe is looked up.
    if (eeprom != 1 && !(eeprom == 2 && hasSecondEeprom())) {
        m_view.showMessage(std::string(eepromNotDumpedMessage) + "\nThe probe has no EEPROM " +
                           std::to_string(eeprom) + ".");
        return std::nullopt;
    }
    probe::TProbeCommBase* prb = onlineProbe();
    if (!prb) return std::nullopt;
    // The buffer is sized from the probe's EEPROM_SIZE, with a negative size clamped to 0.
    std::vector<uint8_t> image(size_t(std::max(prb->EEPROM_SIZE, 0)));
    const std::string serial = prb->snapshot()->serial;
    const OperationResult r = m_operations.dump_eeprom(*prb, eeprom, image.data(), image.size());
    // A set closed flag counts as failure even when the result is ok. It is cleared here before
    // the failure is reported.
    if (m_operations.GetClosed() || !r.ok()) {
        m_operations.SetClosed(false);
        std::string why;
        for (const auto& f : r.failures)
            why += "\n" + f;
        m_view.showMessage(eepromNotDumpedMessage + why);
        return std::nullopt;
    }
    const std::string path = dumpFileName(core::globals().exeDir, serial, eeprom);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.close();
    // The stream state is checked after close, so a failed open, write or close all give the same
    // message.
    if (!out) {
        m_view.showMessage(std::string(eepromNotDumpedMessage) + "\nUnable to write " + path + ".");
        return std::nullopt;
    }
    m_view.showMessage(eepromDumpedMessage);
    return path;
}

// An empty list gets the "no probes present" refusal. Otherwise the first non-null online thread
// is taken, and null entries are skipped.
ProbeSettingsTarget firstOnlineProbe(const std::vector<probe::TProbeCommBase*>& threads) {
    if (threads.empty())
        return {nullptr, "Unable to edit probe settings.  There are no probes present."};
    for (probe::TProbeCommBase* t : threads)
        if (t && t->online()) return {t, {}};
    return {nullptr, "Unable to edit probe settings.  There are no probes currently online."};
}

ProbeSettingsTarget channelProbe(probe::TProbeCommBase* prb) {
    if (!prb) return {nullptr, "Unable to edit probe settings. The probe is not present."};
    if (!prb->online())
        return {nullptr,
                "Unable to edit probe settings. The selected probe is not currently online."};
    return {prb, {}};
}

// The session's probes are mapped to their threads and the chosen thread is matched back to its
// index. A refusal leaves target.probe null, so nothing matches and an empty ProbeRef is returned.
ProbeSettingsChoice firstOnlineProbe(const acquisition::Session& session) {
    std::vector<probe::TProbeCommBase*> threads;
    for (int i = 0; i < session.probeCount(); ++i)
        threads.push_back(session.probe(i).operationTarget());
    const ProbeSettingsTarget target = firstOnlineProbe(threads);
    for (size_t i = 0; i < threads.size(); ++i)
        if (target.probe && threads[i] == target.probe) return {session.probe(int(i)), {}};
    return {{}, target.refusal};
}

ProbeSettingsChoice channelProbe(const acquisition::ProbeRef& probe) {
    const ProbeSettingsTarget target = channelProbe(probe.operationTarget());
    // A refused probe gives an empty ProbeRef with the reason.
    return {target.probe ? probe : acquisition::ProbeRef(), target.refusal};
}

} // namespace pyrolog::app
