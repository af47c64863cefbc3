/*
 * Turns a probe's settings into the text shown in an editing window's fields and parses edited
 * text back, checking each value's range, and then stores the result in the probe's RAM or EEPROM,
 * in an INI parameter file, or dumps the EEPROM to a file. The editor keeps two copies of the
 * settings: m_stored, last read from or stored in the probe, and m_edit, the working copy. Each
 * field change is applied to a trial copy first, so a rejected value leaves m_edit as it was.
 * fieldRows drives captions, pages and file keys, and fieldText and applyParamField are paired so
 * that text shown can be read back. Errors travel as ParamValueError carrying the page to show,
 * and store and saveFile commit the window's fields before doing anything else.
 */
#include "app/probeParamsEditor.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/probeOperationStatus.h"
#include "core/globals.h"
#include "platform/iniFileEx.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

using params::TLookupTable;
using params::TProbeParams;

// Asked by commitFields only when the address actually changes to a value other than 1.
const char* const modbusAddressQuestion =
    "You are about to set the MODBUS address to a value other than 1. This configuration will "
    "NOT work through a mux.\nFurthermore, since the pyrometer is not a multi-drop device, there "
    "is usually no reason to set the address away\nfrom the factory default of 1.\n\nDo you wish "
    "to proceed?";
const char* const eepromDumpedMessage = "EEPROM was dumped.";
const char* const eepromNotDumpedMessage = "EEPROM was NOT dumped.";
const char* const probeGoneMessage =
    "The probe is no longer online. Its settings cannot be stored until the window is opened "
    "again.";

namespace {

// The only rates the BaudRate field accepts; the error text in applyParamField lists the same
// values.
const int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Pairs a field's window info with the key it is saved under in the "Parameters" section of a
// parameter file.
struct FieldRow {
    ParamFieldInfo info;
    const char* key; // key in a parameter file
};

// Built once on first call. fieldRow indexes this vector by the ParamField value, so the row order
// must follow the enum's order.
const std::vector<FieldRow>& fieldRows() {
    using F = ParamField;
    using P = ParamPage;
    static const std::vector<FieldRow> rows = {
        {{F::ProbeName, P::Identity, "Description"}, "Description"},
        {{F::UserRate, P::Measurement, "Log Rate (readings/s)"}, "UserRate"},
        {{F::Transmission, P::Measurement, "Transmission Factor"}, "TransmissionFactor"},
        {{F::CurrentOffset, P::Measurement, "Current Offset (A)"}, "CurrentOffset"},
        {{F::CurrentOffset2, P::Measurement, "Ch. 2 Current Offset (A)"}, "CurrentOffset2"},
        {{F::IgnoreBefore, P::Measurement, "Ignore data points before"}, "IgnoreBefore"},
        {{F::IgnoreAfter, P::Measurement, "Ignore data points after"}, "IgnoreAfter"},
        {{F::CountCap, P::Measurement, "Reject features wider than ..."}, "CountCap"},
        {{F::VarNPoints, P::Measurement, "Calculate Stats Over ..."}, "StatsPoints"},
        {{F::PeakHoldTime, P::Measurement, "Peak invalidation time (s)"}, "PeakHoldTime"},
        {{F::Emissivity, P::Emissivity, "Emissivity (number, TABLE or off)"}, "Emissivity"},
        {{F::AverageDepth, P::Averaging, "Single Point Average Depth (number, TABLE or OFF)"},
         "AverageDepth"},
        {{F::AnalogMin, P::Outputs, "Minimum output"}, "AnalogMin"},
        {{F::AnalogMax, P::Outputs, "Maximum output"}, "AnalogMax"},
        {{F::WatchdogTimeout, P::Outputs, "Analog Watchdog Timeout (s)"}, "WatchdogTimeout"},
        {{F::ModbusAddress, P::Modbus, "Modbus Device Address"}, "ModbusAddress"},
        {{F::BaudRate, P::Modbus, "Baud Rate"}, "BaudRate"},
    };
    return rows;
}

const FieldRow& fieldRow(ParamField f) {
    // No bounds check: f must have a row in fieldRows.
    return fieldRows()[size_t(f)];
}

// The format must take a string and then two doubles; snprintf truncates any message longer than
// the 255 characters the buffer holds.
std::string fmtG(const char* format, const char* name, double lo, double hi) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, name, lo, hi);
    return buf;
}

// The setting's name in messages; the analog end points are named after the output kind.
std::string settingName(const TProbeParams& p, ParamField f) {
    // Any field not listed here is named by its window caption, for example "Baud Rate".
    switch (f) {
    case ParamField::AnalogMin:
        return p.FanalogCurrent ? "Minimum Current" : "Minimum Volts";
    case ParamField::AnalogMax:
        return p.FanalogCurrent ? "Maximum Current" : "Maximum Volts";
    case ParamField::UserRate:
        return "Log Rate";
    case ParamField::ProbeName:
        return "Description";
    case ParamField::PeakHoldTime:
        return "peak invalidation time";
    case ParamField::CurrentOffset:
        return "Current Offset";
    case ParamField::CurrentOffset2:
        return "Ch. 2 Current Offset";
    case ParamField::Emissivity:
        return "Emissivity";
    case ParamField::AverageDepth:
        return "Single Point Average Depth";
    case ParamField::WatchdogTimeout:
        return "Analog Watchdog Timeout";
    default:
        return fieldRow(f).info.caption;
    }
}

// Checks the text entered for one field and throws ParamValueError naming the setting and carrying
// the field's page, so the caller can show the page where the bad value sits.
class FieldCheck {
public:
    FieldCheck(const TProbeParams& p, ParamField f)
        : m_name(settingName(p, f)), m_page(fieldRow(f).info.page) {}

    // Bounds are inclusive. Example: Transmission "1.5" against 0.0001..1 yields "...range of
    // 0.0001 to 1.", because %g prints each bound.
    double number(const std::string& text, double lo, double hi) const {
        double v = 0;
        if (!parseNumber(text, v)) notANumber();
        if (v < lo || v > hi)
            throw ParamValueError(
                fmtG("The value you have entered for %s is not in the allowable range of %g to %g.",
                     m_name.c_str(), lo, hi),
                m_page);
        return v;
    }
    // Text with a fractional part, such as "2.5", is reported as not a valid number rather than
    // rounded; number then parses it again to check the range.
    long whole(const std::string& text, double lo, double hi) const {
        double v = 0;
        if (!parseNumber(text, v) || v != std::floor(v)) notANumber();
        return long(number(text, lo, hi));
    }
    [[noreturn]] void notANumber() const {
        throw ParamValueError(
            "The value you have entered for " + m_name + " is not a valid number.", m_page);
    }
    [[noreturn]] void fail(const std::string& text) const { throw ParamValueError(text, m_page); }

private:
    std::string m_name;
    ParamPage m_page;
};

// Trims and compares without regard to case, so " table " matches "TABLE".
bool sameText(const std::string& a, const char* b) {
    return QString::fromStdString(a).trimmed().compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The temperature span a constant table is laid over.
std::pair<double, double> tempSpan(const TProbeParams& p) {
    if (p.FMaxTemp > p.FMinTemp) return {p.FMinTemp, p.FMaxTemp};
    return {0, 3000};
}

// Replaces every row with two rows at the ends of the span that share the Y value, which is how a
// single entered number becomes a table.
void setConstant(const TProbeParams& p, TLookupTable& t, double y) {
    const auto [lo, hi] = tempSpan(p);
    t.assignRows({{lo, y, 0}, {hi, y, 0}});
}

// True for an empty table as well, because all_of never calls the lambda, so r.front() is not
// reached.
bool isConstant(const TLookupTable& t) {
    const auto& r = t.rows();
    return std::all_of(r.begin(), r.end(), [&](const auto& e) { return e.Y == r.front().Y; });
}

// FanalogCurrent picks the table, so toggling that flag changes which table the AnalogMin and
// AnalogMax fields read and write.
TLookupTable& analogTable(TProbeParams& p) {
    return p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
}

// With cLocale set, the C locale with 15 significant digits always gives a '.' decimal point,
// which keeps parameter files readable whatever the user's locale; otherwise formatNumber gives
// the display form.
std::string number(double v, bool cLocale) {
    if (!cLocale) return formatNumber(v);
    return QLocale::c().toString(v, 'g', 15).toStdString();
}

// The text each field shows. commitFields skips entered text equal to this, so this text must be
// accepted by applyParamField for the same field.
std::string fieldText(const TProbeParams& p, ParamField f, bool c) {
    switch (f) {
    case ParamField::ProbeName:
        return p.strings.probeName;
    case ParamField::UserRate:
        return params::rateToText(p.FuserRate);
    case ParamField::Transmission:
        return number(p.Fradiance, c);
    case ParamField::CurrentOffset:
        return number(p.FcurrentOffset, c);
    case ParamField::CurrentOffset2:
        return number(p.FcurrentOffset2, c);
    case ParamField::IgnoreBefore:
        return std::to_string(p.FPeakIgnorePoints);
    case ParamField::IgnoreAfter:
        return std::to_string(p.FPeakIgnorePoints2);
    case ParamField::CountCap:
        return std::to_string(p.FPeakCountCap);
    case ParamField::VarNPoints:
        return std::to_string(p.FVarNPoints);
    case ParamField::PeakHoldTime:
        return std::to_string(p.PeakHoldTime);
    case ParamField::Emissivity: {
        const TLookupTable& t = *p.FemissivityTable;
        // The enable flag is checked before the table's shape. An enabled but empty table shows 1,
        // because isConstant is true for it.
        if (!p.FenableEmissivity) return "off";
        if (!isConstant(t)) return "TABLE";
        return number(t.Count() ? t.Get(0).Y : 1.0, c);
    }
    case ParamField::AverageDepth: {
        const TLookupTable& t = *p.FvdepthTable;
        if (!p.FenableVDepth) return "OFF";
        // An empty depth table shows TABLE, unlike an empty emissivity table.
        if (!isConstant(t) || t.Count() == 0) return "TABLE";
        return number(t.Get(0).Y, c);
    }
    case ParamField::AnalogMin:
    case ParamField::AnalogMax: {
        // The minimum is the first row's Y and the maximum the last row's Y. An empty table shows
        // empty text, and applyParamField accepts that as no change.
        const TLookupTable& t = p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
        if (t.Count() == 0) return {};
        return number(f == ParamField::AnalogMin ? t.Get(0).Y : t.Get(t.Count() - 1).Y, c);
    }
    case ParamField::WatchdogTimeout:
        // Held in tenths of a second: a stored 25 shows as "2.5".
        return number(p.FAnalogWatchdogTimeout / 10.0, c);
    case ParamField::ModbusAddress:
        return std::to_string(p.FModbusAddr);
    case ParamField::BaudRate:
        return std::to_string(p.FbaudRate);
    }
    // Reached only by a value the switch does not list, which shows as empty text.
    return {};
}

} // namespace

// Same entries and order as fieldRows, copied once.
const std::vector<ParamFieldInfo>& paramFields() {
    static const std::vector<ParamFieldInfo> infos = [] {
        std::vector<ParamFieldInfo> out;
        for (const auto& r : fieldRows())
            out.push_back(r.info);
        return out;
    }();
    return infos;
}

const ParamFieldInfo& paramFieldInfo(ParamField f) {
    return fieldRow(f).info;
}

// Indexes into this list are used by setFlag, flag and flagChanged. Each caption is also the key
// in the "Switches" section of a parameter file, so renaming a caption changes what files load.
const std::vector<ParamFlagInfo>& paramFlags() {
    using P = ParamPage;
    static const std::vector<ParamFlagInfo> flags = {
        {P::Measurement, "Send Temperature", &TProbeParams::FsendTemp},
        {P::Measurement, "Send Current", &TProbeParams::FsendCurrent},
        {P::Measurement, "Send Electronics Temperature", &TProbeParams::FsendAmbient},
        {P::Measurement, "Send 10000 C On Temperature Overrun", &TProbeParams::send9sOnMaxI2T},
        {P::Measurement, "Peak/Valley Detection", &TProbeParams::FPeakMode},
        {P::Measurement, "Send Average Above Threshold", &TProbeParams::FPeakAverage},
        {P::Measurement, "Reject Wide Features", &TProbeParams::FPeakCapCountFlag},
        {P::Measurement, "Peak Invalidation", &TProbeParams::PeakEnableHold},
        {P::Measurement, "Variance Mode", &TProbeParams::FVarMode},
        {P::Emissivity, "Extrapolate Beyond Emissivity Table",
         &TProbeParams::EmEndpointExtrapolate},
        {P::Averaging, "Bandwidth Averaging", &TProbeParams::FAvgBandwidth},
        {P::Averaging, "Low Temperature Signal Averaging", &TProbeParams::FEnableLTSA},
        {P::Outputs, "Analog Output", &TProbeParams::FanalogMode},
        {P::Outputs, "Analog Output as Current (mA)", &TProbeParams::FanalogCurrent},
        {P::Outputs, "Analog Watchdog", &TProbeParams::FAnalogWatchdogEnabled},
        {P::Tables, "Transfer Table In Use", &TProbeParams::FenableFit},
        {P::Tables, "Extrapolate Beyond Transfer Table",
         &TProbeParams::FTransferEndpointExtrapolate},
    };
    return flags;
}

std::vector<std::pair<std::string, std::string>> identityLines(const TProbeParams& p) {
    const auto& s = p.strings;
    return {
        {"Generation", p.Fv9Probe ? "V9" : "V7"},
        {"Model", s.modelNumber},
        {"Part Number", s.partNumber},
        {"Serial Number", s.serialNumber},
        {"Firmware", p.GetAppVersionString()},
        {"Wavelength", s.waveLength},
        {"Calibration Date", s.calDate},
        {"Calibration Factor", p.CalFactorStr()},
        {"Temperature Range (C)", formatNumber(p.FMinTemp) + " .. " + formatNumber(p.FMaxTemp)}};
}

std::string paramFieldText(const TProbeParams& p, ParamField f) {
    return fieldText(p, f, false);
}

// Parses text for one field into p and throws ParamValueError when it is rejected. Each case
// validates before writing, and callers pass a trial copy.
void applyParamField(TProbeParams& p, ParamField f, const std::string& text) {
    const FieldCheck check(p, f);
    switch (f) {
    case ParamField::ProbeName:
        // Taken as entered, with no check.
        p.strings.probeName = text;
        return;
    case ParamField::UserRate: {
        double rate = 0;
        try {
            rate = params::textToRate(text);
        } catch (const params::EParamsError&) {
            check.notANumber();
        }
        // !(rate > 0) also rejects NaN, and isfinite rejects infinities that textToRate might
        // return.
        if (!(rate > 0) || !std::isfinite(rate)) check.notANumber();
        p.SetUserRate(rate);
        return;
    }
    case ParamField::Transmission:
        p.Fradiance = check.number(text, 0.0001, 1);
        return;
    case ParamField::CurrentOffset:
        p.FcurrentOffset = check.number(text, -0.0001, 0.0001);
        return;
    case ParamField::CurrentOffset2:
        p.FcurrentOffset2 = check.number(text, -0.0001, 0.0001);
        return;
    case ParamField::IgnoreBefore:
        p.FPeakIgnorePoints = int32_t(check.whole(text, 0, 65535));
        return;
    case ParamField::IgnoreAfter:
        p.FPeakIgnorePoints2 =
            int32_t(check.whole(text, 0, p.GetAppVersionNo() > 30025 ? 511 : 127));
        return;
    case ParamField::CountCap:
        // The limit 65534 keeps the value within uint16_t.
        p.FPeakCountCap = uint16_t(check.whole(text, 0, 65534));
        return;
    case ParamField::VarNPoints:
        p.FVarNPoints = int32_t(check.whole(text, 1, 65535));
        return;
    case ParamField::PeakHoldTime:
        p.PeakHoldTime = int32_t(check.whole(text, 0, 86400));
        return;
    case ParamField::Emissivity:
        if (sameText(text, "off")) {
            p.FenableEmissivity = false;
        } else if (sameText(text, "TABLE")) {
            if (p.FemissivityTable->Count() == 0)
                check.fail("The emissivity table is empty. Enter its rows on the Tables page.");
            p.FenableEmissivity = true;
        } else {
            // The upper bound is 100 in FdwlMode, otherwise 1. The constant is stored as a two-row
            // table over tempSpan.
            setConstant(p, *p.FemissivityTable, check.number(text, 1e-6, p.FdwlMode ? 100 : 1));
            p.FenableEmissivity = true;
        }
        return;
    case ParamField::AverageDepth:
        if (sameText(text, "OFF")) {
            p.FenableVDepth = false;
        } else if (sameText(text, "TABLE")) {
            if (p.FvdepthTable->Count() == 0)
                check.fail("The averaging table is empty. Enter its rows on the Tables page.");
            p.FenableVDepth = true;
        } else {
            setConstant(p, *p.FvdepthTable, double(check.whole(text, 1, 1000)));
            p.FenableVDepth = true;
        }
        return;
    case ParamField::AnalogMin:
    case ParamField::AnalogMax: {
        TLookupTable& t = analogTable(p);
        // A blank entry over an empty table leaves it empty, matching the empty text fieldText
        // shows for it.
        if (t.Count() == 0 && QString::fromStdString(text).trimmed().isEmpty()) return;
        // Service flag 6 sends the ambient to the output: the table's limits do not apply.
        const bool free = p.FDebugFlags1 & 0x40;
        // Normal limits are 0..20 when the output is current and 0..10 otherwise.
        const double hi = free ? 1e300 : (p.FanalogCurrent ? 20 : 10);
        const double v = check.number(text, free ? -1e300 : 0, hi);
        std::vector<params::TLookupEntry> rows = t.rows();
        // With fewer than two rows, a default line from 0 to full scale across tempSpan is made
        // first. Example: empty voltage table, span 0..3000, AnalogMax "8" gives rows (0,0) and
        // (3000,8).
        if (rows.size() < 2) {
            const auto [lo, top] = tempSpan(p);
            rows = {{lo, 0, 0}, {top, p.FanalogCurrent ? 20.0 : 10.0, 0}};
        }
        (f == ParamField::AnalogMin ? rows.front() : rows.back()).Y = v;
        t.assignRows(rows);
        return;
    }
    case ParamField::WatchdogTimeout: {
        const double v = check.number(text, 0.2, 25.5);
        // The rate-based minimum is enforced only when the watchdog is on. A WdException from
        // min_wd_sec is reported against this field, and the 1e-9 slack lets a value equal to the
        // minimum pass.
        if (p.FAnalogWatchdogEnabled) {
            double least = 0;
            try {
                least = p.min_wd_sec();
            } catch (const params::WdException& e) {
                check.fail(e.what());
            }
            if (v < least - 1e-9)
                check.fail("The analog watchdog timeout is not appropriate for the selected user "
                           "rate. Please select a faster user rate or a longer timeout. The "
                           "Calculate button next to the watchdog timeout will automatically "
                           "choose the correct minimum timeout");
        }
        // Stored in tenths, rounded: 2.46 becomes 25. The range 0.2..25.5 maps to 2..255, which
        // fits uint8_t.
        p.FAnalogWatchdogTimeout = uint8_t(std::lround(v * 10));
        return;
    }
    case ParamField::ModbusAddress:
        // Confirmation for an address other than 1 happens in commitFields, not here.
        p.FModbusAddr = uint8_t(check.whole(text, 1, 255));
        return;
    case ParamField::BaudRate: {
        const long baud = check.whole(text, 1200, 230400);
        // The range check runs first, so only whole numbers within bounds reach this search.
        if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates))
            check.fail("The value you have entered for Baud Rate is not one of 1200, 2400, 4800, "
                       "9600, 19200, 38400, 57600, 115200 or 230400.");
        p.FbaudRate = int32_t(baud);
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------------

ProbeParamsEditor::ProbeParamsEditor(ProbeParamsView& view, TProbeOperationStatus& operations,
                                     ProbeLookup probe)
    : m_view(view), m_operations(operations), m_probe(std::move(probe)) {
    // With no probe, both copies keep their defaults and m_port stays empty.
    if (probe::TProbeCommBase* prb = m_probe()) {
        m_port = prb->PortName;
        m_stored.Assign(*prb->Params1);
        m_edit.Assign(m_stored);
    }
}

// Uses the serial number when it is known, otherwise FProbeID, and appends the port when there is
// one.
std::string ProbeParamsEditor::title() const {
    const std::string& serial = m_stored.strings.serialNumber;
    return "Probe Parameters: " + (serial.empty() ? m_stored.FProbeID : serial) +
           (m_port.empty() ? std::string() : " on " + m_port);
}

bool ProbeParamsEditor::probePresent() const {
    probe::TProbeCommBase* prb = m_probe();
    return prb && prb->online();
}

// Used before each probe operation. When the probe is gone it also disables storing and tells the
// user why.
probe::TProbeCommBase* ProbeParamsEditor::onlineProbe() {
    probe::TProbeCommBase* prb = m_probe();
    if (prb && prb->online()) return prb;
    m_view.setStoreEnabled(false);
    m_view.showMessage(probeGoneMessage);
    return nullptr;
}

void ProbeParamsEditor::probesChanged() {
    // Meant to be called whenever the set of probes changes, so the store action follows the
    // probe's presence.
    m_view.setStoreEnabled(probePresent());
}

// Commits the window's fields into m_edit in fieldRows order, so WatchdogTimeout is checked
// against a UserRate committed earlier in the same pass. The first rejected field shows its page
// and message and stops the loop; fields committed before it stay in m_edit.
bool ProbeParamsEditor::commitFields() {
    for (const ParamFieldInfo& info : paramFields()) {
        const std::string text = m_view.enteredText(info.field);
        // Unchanged text is skipped, so a field showing TABLE or a rounded number does not rewrite
        // its value.
        if (text == paramFieldText(m_edit, info.field)) continue;
        params::TProbeParams trial{""};
        trial.Assign(m_edit);
        try {
            applyParamField(trial, info.field, text);
        } catch (const ParamValueError& e) {
            m_view.showPage(e.page());
            m_view.showMessage(e.what());
            return false;
        }
        // Confirmation is asked only when the address changes to something other than 1; declining
        // keeps the old address and shows the Modbus page.
        if (info.field == ParamField::ModbusAddress && trial.FModbusAddr != 1 &&
            trial.FModbusAddr != m_edit.FModbusAddr && !m_view.confirm(modbusAddressQuestion)) {
            m_view.showPage(info.page);
            return false;
        }
        m_edit.Assign(trial);
    }
    return true;
}

// Returns the least watchdog timeout for the rate currently typed, without committing it to
// m_edit. Returns empty text after showing the error if the rate or the calculation fails.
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

void ProbeParamsEditor::setFlag(size_t index, bool value) {
    // at() throws std::out_of_range for an index past paramFlags.
    m_edit.*(paramFlags().at(index).member) = value;
    // Runs the setter with the flag's current value after every flag change, because the member
    // pointer writes the field directly and bypasses it.
    m_edit.SetTransferEndpointExtrapolate(m_edit.FTransferEndpointExtrapolate);
}

bool ProbeParamsEditor::flag(size_t index) const {
    return m_edit.*(paramFlags().at(index).member);
}

bool ProbeParamsEditor::fieldChanged(ParamField f) const {
    // Compares display texts, so edits to a non-constant table's rows are not seen here;
    // tableChanged covers those.
    return paramFieldText(m_edit, f) != paramFieldText(m_stored, f);
}

bool ProbeParamsEditor::flagChanged(size_t index) const {
    const auto member = paramFlags().at(index).member;
    return m_edit.*member != m_stored.*member;
}

namespace {
// Hands out a mutable table from a const record through its pointer members. A value not listed
// falls back to the fit table.
TLookupTable& tableOf(const TProbeParams& p, ParamTable t) {
    switch (t) {
    case ParamTable::Emissivity:
        return *p.FemissivityTable;
    case ParamTable::Fit:
        return *p.FfitTable;
    case ParamTable::Depth:
        return *p.FvdepthTable;
    }
    return *p.FfitTable;
}
} // namespace

bool ProbeParamsEditor::tableChanged(ParamTable t) const {
    return !tableOf(m_edit, t).IsSameAs(tableOf(m_stored, t));
}

params::TLookupTable& ProbeParamsEditor::table(ParamTable t) {
    return tableOf(m_edit, t);
}

TableKind ProbeParamsEditor::tableKind(ParamTable t) const {
    switch (t) {
    case ParamTable::Emissivity:
        // In FdwlMode the emissivity table is treated as a slope table.
        return m_edit.FdwlMode ? TableKind::EmissivitySlope : TableKind::Emissivity;
    case ParamTable::Fit:
        return TableKind::Transfer;
    case ParamTable::Depth:
        return TableKind::Depth;
    }
    return TableKind::Transfer;
}

void ProbeParamsEditor::setTableRows(ParamTable t, const std::vector<params::TLookupEntry>& rows) {
    tableOf(m_edit, t).assignRows(rows);
    // Refreshes so fields derived from tables, such as Emissivity showing TABLE or a number,
    // follow the new rows.
    m_view.refresh();
}

// Commits the fields, checks the probe is still online and sends m_edit. On success m_stored takes
// m_edit, so no field reads as changed afterwards. On failure the reported failures are listed; if
// there are none, mrAbort is reported as a timeout and any other result as a cancel.
bool ProbeParamsEditor::store(bool eeprom) {
    if (!commitFields()) return false;
    probe::TProbeCommBase* prb = onlineProbe();
    if (!prb) return false;
    const TOperationResult r = eeprom ? m_operations.SaveParamsToROM(*prb, m_edit)
                                      : m_operations.SaveParamsToRAM(*prb, m_edit);
    const char* where = eeprom ? "EEPROM" : "RAM";
    if (r.ok()) {
        m_stored.Assign(m_edit);
        m_view.refresh();
        m_view.showMessage(std::string("The parameters were stored in ") + where + ".");
        return true;
    }
    std::string why;
    for (const auto& f : r.failures)
        why += "\n" + f;
    if (why.empty())
        why = r.modal == TModalResult::mrAbort ? "\nThe probe did not answer in time."
                                               : "\nThe operation was cancelled.";
    m_view.showMessage(std::string("The parameters were NOT stored in ") + where + "." + why);
    // The probe may have dropped during the operation, so storing is re-enabled only if it is
    // still present.
    m_view.setStoreEnabled(probePresent());
    return false;
}

bool ProbeParamsEditor::storeInRam() {
    return store(false);
}

bool ProbeParamsEditor::storeInEeprom() {
    return store(true);
}

void ProbeParamsEditor::revert() {
    m_edit.Assign(m_stored);
    m_view.refresh();
}

// A parameter file: INI text with the window's fields (numbers with a decimal point), its
// switches and its three tables. Loading checks every value as the window does.
bool ProbeParamsEditor::saveFile(const std::string& path) {
    // Commits first, so the file holds what the window shows.
    if (!commitFields()) return false;
    {
        // Opening with trunc checks that the path can be written and starts the save from an empty
        // file.
        std::ofstream truncate(path, std::ios::trunc);
        if (!truncate) {
            m_view.showMessage("Unable to write the parameter file " + path + ".");
            return false;
        }
    }
    platform::TIniFileEx ini(path);
    // Writes are grouped between BeginBatch and EndBatch, and EndBatch's result tells whether the
    // file was written.
    ini.BeginBatch();
    for (const FieldRow& r : fieldRows())
        ini.WriteString("Parameters", r.key, fieldText(m_edit, r.info.field, true));
    for (const ParamFlagInfo& f : paramFlags())
        ini.WriteBool("Switches", f.caption, m_edit.*f.member);
    for (ParamTable t : {ParamTable::Emissivity, ParamTable::Fit, ParamTable::Depth}) {
        const TLookupTable& table = tableOf(m_edit, t);
        // Each table has its own section: "Rows" holds the count, and keys 1..n hold "X Y" in
        // C-locale text.
        ini.WriteInteger(tableCaption(t), "Rows", table.Count());
        for (int i = 0; i < table.Count(); ++i)
            ini.WriteString(tableCaption(t), std::to_string(i + 1),
                            number(table.Get(i).X, true) + " " + number(table.Get(i).Y, true));
    }
    if (!ini.EndBatch()) {
        m_view.showMessage("Unable to write the parameter file " + path + ".");
        return false;
    }
    return true;
}

// Everything is applied to a trial copy, so any rejected value leaves m_edit untouched. Switches
// are read first and tables second, so fields such as "TABLE" or the analog end points see the
// flags and rows loaded from the same file.
bool ProbeParamsEditor::loadFile(const std::string& path) {
    if (!std::ifstream(path)) {
        m_view.showMessage("Unable to read the parameter file " + path + ".");
        return false;
    }
    platform::TIniFileEx ini(path);
    params::TProbeParams trial{""};
    trial.Assign(m_edit);
    try {
        for (const ParamFlagInfo& f : paramFlags())
            trial.*f.member = ini.ReadBool("Switches", f.caption, trial.*f.member);
        trial.SetTransferEndpointExtrapolate(trial.FTransferEndpointExtrapolate);
        for (ParamTable t : {ParamTable::Emissivity, ParamTable::Fit, ParamTable::Depth}) {
            const std::string sec = tableCaption(t);
            // A missing section keeps the current table. At most 10000 rows are read, and a
            // missing cell becomes empty text for parseTableRows to reject.
            if (!ini.SectionExists(sec)) continue;
            const int n = ini.ReadInteger(sec, "Rows", 0);
            std::vector<TableRowText> rows;
            for (int i = 1; i <= n && i <= 10000; ++i) {
                const QStringList cells =
                    QString::fromStdString(ini.ReadString(sec, std::to_string(i), ""))
                        .split(' ', Qt::SkipEmptyParts);
                rows.push_back({cells.value(0).toStdString(), cells.value(1).toStdString()});
            }
            try {
                tableOf(trial, t).assignRows(parseTableRows(tableKind(t), rows));
            } catch (const std::runtime_error& e) {
                // Table errors are reported under the section's name on the Tables page.
                throw ParamValueError(sec + ": " + e.what(), ParamPage::Tables);
            }
        }
        for (const FieldRow& r : fieldRows())
            if (ini.ValueExists("Parameters", r.key)) {
                // A text that reads as the value already there changes nothing (a constant
                // table keeps its rows).
                const std::string text = ini.ReadString("Parameters", r.key, "");
                if (text != fieldText(trial, r.info.field, true) &&
                    text != paramFieldText(trial, r.info.field))
                    applyParamField(trial, r.info.field, text);
            }
    } catch (const ParamValueError& e) {
        m_view.showPage(e.page());
        m_view.showMessage("The parameter file " + path + " was not loaded.\n" + e.what());
        return false;
    }
    m_edit.Assign(trial);
    m_view.refresh();
    return true;
}

// Replaces characters that file names cannot hold and control characters with '_'. An empty serial
// becomes "unknown". Example: folder "/x", serial "A/B", n 1 gives "/x/A_B EEPROM1 Image.bin".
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

std::optional<std::string> ProbeParamsEditor::dumpEeprom() {
    probe::TProbeCommBase* prb = onlineProbe();
    if (!prb) return std::nullopt;
    const int eeprom = 1;
    // A negative EEPROM_SIZE gives an empty buffer rather than a huge allocation.
    std::vector<uint8_t> image(size_t(std::max(prb->EEPROM_SIZE, 0)));
    const std::string serial = prb->user_serial_number;
    const TOperationResult r = m_operations.dump_eeprom(*prb, eeprom, image.data(), image.size());
    // Clears the closed flag that GetClosed reports so the next operation starts afresh, then
    // lists any failures.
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
    // Closing before the check makes the test cover both the write and the flush.
    out.close();
    if (!out) {
        m_view.showMessage(std::string(eepromNotDumpedMessage) + "\nUnable to write " + path + ".");
        return std::nullopt;
    }
    m_view.showMessage(eepromDumpedMessage);
    return path;
}

// Null entries are skipped. The message tells apart having no probes from having none online.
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

} // namespace pyrolog::app
