/*
 * Maps each editable probe parameter to a caption, a page, a parameter-file key and a message
 * name, and converts between TProbeParams values and the texts shown in the parameter window or
 * written to a parameter file. The field table drives paramFields, paramFieldKey and the message
 * names; paramFieldText reads a value out, and applyParamField checks a text through FieldCheck
 * and writes it back, raising ParamValueError with the page to turn to. Switches are a separate
 * table of bool member pointers. readParameterFile applies switches, then tables, then fields,
 * because the emissivity and depth fields read and rewrite tables.
 */
#include "operations/paramFields.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "operations/paramTableEdit.h"
#include "params/shortestNumber.h"
#include "platform/iniFileEx.h"

namespace pyrolog::app {

using params::TLookupTable;
using params::TProbeParams;

namespace {

// The only rates the Baud Rate field accepts; the same list supplies its choices.
const int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Temperatures the record has no own limits for are taken within the span the transfer table
// allows.
constexpr double kTempLo = -273.15, kTempHi = 10000;
// The Log Rate: the slowest and fastest rates the program offers, in readings/s.
constexpr double kMinUserRate = 0.001, kMaxUserRate = 1000;

// One parameter-field entry: its info, its key in a parameter file and, when it differs from the
// caption, the name used in messages.
struct FieldRow {
    ParamFieldInfo info;
    const char* key;  // key in a parameter file
    const char* name; // the setting's name in messages; null: the caption
};

const std::vector<FieldRow>& fieldRows() {
    using F = ParamField;
    using P = ParamPage;
    // The rows are looked up by the numeric value of their ParamField, so they must stay in the
    // enum's order, one row for each field.
    static const std::vector<FieldRow> rows = {
        {{F::ProbeName, P::Identity, "Description"}, "Description", nullptr},
        {{F::UserRate, P::Measurement, "Log Rate (readings/s)"}, "UserRate", "Log Rate"},
        {{F::Transmission, P::Measurement, "Transmission Factor"}, "TransmissionFactor", nullptr},
        {{F::CurrentOffset, P::Measurement, "Current Offset (A)"},
         "CurrentOffset",
         "Current Offset"},
        {{F::CalFactor2, P::Channel2, "Ch. 2 Calibration Factor"}, "CalFactor2", nullptr},
        {{F::Transmission2, P::Channel2, "Ch. 2 Transmission Factor"},
         "TransmissionFactor2",
         nullptr},
        {{F::CurrentOffset2, P::Channel2, "Ch. 2 Current Offset (A)"},
         "CurrentOffset2",
         "Ch. 2 Current Offset"},
        {{F::RangeSelect, P::Channel2, "Range Selection"}, "RangeSelection", nullptr},
        {{F::PeakType, P::Peak, "Feature Type"}, "PeakType", nullptr},
        {{F::PeakTrigger1, P::Peak, "Leading Edge Threshold (C)"},
         "PeakTriggerTemp1",
         "Leading Edge Threshold"},
        {{F::PeakTrigger2, P::Peak, "Trailing Edge Threshold (C)"},
         "PeakTriggerTemp2",
         "Trailing Edge Threshold"},
        {{F::IgnoreBefore, P::Peak, "Ignore data points before"}, "IgnoreBefore", nullptr},
        {{F::IgnoreAfter, P::Peak, "Ignore data points after"}, "IgnoreAfter", nullptr},
        {{F::CountCap, P::Peak, "Reject features wider than ..."}, "CountCap", nullptr},
        {{F::VarNPoints, P::Measurement, "Calculate Stats Over ..."}, "StatsPoints", nullptr},
        {{F::PeakHoldTime, P::Peak, "Peak invalidation time (s)"},
         "PeakHoldTime",
         "peak invalidation time"},
        {{F::PeakDecayDest, P::Peak, "Output After Invalidation (C)"},
         "PeakDecayDest",
         "Output After Invalidation"},
        {{F::PeakQual, P::Peak, "Qualifier Temperature (C)"}, "PeakQual", "Qualifier Temperature"},
        {{F::Emissivity, P::Emissivity, "Emissivity (number, TABLE or off)"},
         "Emissivity",
         "Emissivity"},
        {{F::AverageDepth, P::Averaging, "Single Point Average Depth (number, TABLE or OFF)"},
         "AverageDepth",
         "Single Point Average Depth"},
        {{F::Emissivity2, P::Channel2, "Ch. 2 Emissivity (number, TABLE or off)"},
         "Emissivity2",
         "Ch. 2 Emissivity"},
        {{F::AverageDepth2, P::Channel2, "Ch. 2 Average Depth (number, TABLE or OFF)"},
         "AverageDepth2",
         "Ch. 2 Single Point Average Depth"},
        {{F::CrossTemp, P::DualWavelength, "Crossover Threshold (C)"},
         "CrossoverTemp",
         "Crossover Threshold"},
        {{F::CrossoverChannel, P::DualWavelength, "Threshold Measured By"},
         "CrossoverChannel",
         nullptr},
        {{F::DwlEmissivityMode, P::DualWavelength, "Below Threshold"}, "DwlEmissivity", nullptr},
        {{F::CurrentFloor, P::DualWavelength, "Minimum Channel 1 Current (A)"},
         "CurrentFloor",
         "Minimum Channel 1 Current"},
        {{F::DwlqSwlChannel, P::Qualification, "As measured by"}, "DwlqSwlChannel", nullptr},
        {{F::DwlqSwlLow, P::Qualification, "SWL Min (C)"},
         "DwlqSwlMin",
         "DWL Qualification SWL Min"},
        {{F::DwlqSwlHigh, P::Qualification, "SWL Max (C)"},
         "DwlqSwlMax",
         "DWL Qualification SWL Max"},
        {{F::DwlqLossChannel, P::Qualification, "Loss Of"}, "DwlqLossChannel", nullptr},
        {{F::DwlqLossMin, P::Qualification, "Loss Min"},
         "DwlqLossMin",
         "DWL Qualification Loss Min"},
        {{F::DwlqLossMax, P::Qualification, "Loss Max"},
         "DwlqLossMax",
         "DWL Qualification Loss Max"},
        {{F::DwlqLossSd, P::Qualification, "Max Loss Std. Dev."}, "DwlqLossStdDev", nullptr},
        {{F::DwlqSdPoints, P::Qualification, "Std. Dev. Buffer Length"},
         "DwlqSdPoints",
         "DWL SD Buffer Length"},
        {{F::DwlqOutside, P::Qualification, "Outside the SWL Limits"}, "DwlqOutside", nullptr},
        {{F::DwlqHoldSecs, P::Qualification, "Hold Timeout (s)"},
         "DwlqHoldTimeout",
         "DWL Hold Timeout"},
        {{F::DwlqDecayTo, P::Qualification, "After the Timeout Output"}, "DwlqDecayTo", nullptr},
        {{F::DwlqDecayDest, P::Qualification, "Hold Timeout Value (C)"},
         "DwlqHoldTimeoutValue",
         "DWL Hold Timeout Value"},
        {{F::SwlXoTrack, P::Crossover, "Crossover Tracked By"}, "SwlXoTrack", nullptr},
        {{F::SwlXoMode, P::Crossover, "Crossover Mode"}, "SwlXoMode", nullptr},
        {{F::SwlXoThreshold, P::Crossover, "Crossover Temperature (C)"},
         "SwlXoThreshold",
         "Crossover Temperature"},
        {{F::SwlXoWindow, P::Crossover, "Crossover Window (C)"}, "SwlXoWindow", "Crossover Window"},
        {{F::AnalogMin, P::Outputs, "Minimum output"}, "AnalogMin", nullptr},
        {{F::AnalogMax, P::Outputs, "Maximum output"}, "AnalogMax", nullptr},
        {{F::WatchdogTimeout, P::Outputs, "Analog Watchdog Timeout (s)"},
         "WatchdogTimeout",
         "Analog Watchdog Timeout"},
        {{F::ModbusAddress, P::Modbus, "Modbus Device Address"}, "ModbusAddress", nullptr},
        {{F::BaudRate, P::Modbus, "Baud Rate"}, "BaudRate", nullptr},
    };
    return rows;
}

// Indexes by the enum's value without a bounds check; see the order rule on the table above.
const FieldRow& fieldRow(ParamField f) {
    return fieldRows()[size_t(f)];
}

using Choices = std::vector<std::string>;
// The choice list of every field that is typed in rather than picked from a list.
const Choices kNoChoices;
// Shared by the four fields that pick a channel; index 0 is Channel 1.
const Choices kChannels = {"Channel 1", "Channel 2"};

// The format must take one string and then two doubles, in that order; a message longer than the
// buffer is cut short.
std::string fmtG(const char* format, const char* name, double lo, double hi) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, name, lo, hi);
    return buf;
}

// The setting's name in messages; the analog end points are named after the output kind.
std::string settingName(const TProbeParams& p, ParamField f) {
    // Example: with FanalogCurrent set, the lower end point is named "Minimum Current" in
    // messages, otherwise "Minimum Volts".
    if (f == ParamField::AnalogMin) return p.FanalogCurrent ? "Minimum Current" : "Minimum Volts";
    if (f == ParamField::AnalogMax) return p.FanalogCurrent ? "Maximum Current" : "Maximum Volts";
    const FieldRow& r = fieldRow(f);
    return r.name ? r.name : r.info.caption;
}

// Checks one field's text and raises ParamValueError carrying the setting's message name and the
// field's page, so the window can turn to that page.
class FieldCheck {
public:
    FieldCheck(const TProbeParams& p, ParamField f)
        : m_field(f), m_name(settingName(p, f)), m_page(fieldRow(f).info.page) {}

    double number(const std::string& text, double lo, double hi) const {
        double v = 0;
        // A text parseNumber refuses gives the not-a-number message before any range is checked.
        if (!parseNumber(text, v)) notANumber();
        inRange(v, lo, hi);
        return v;
    }
    void inRange(double v, double lo, double hi) const {
        // Both ends of the range are allowed values.
        if (v < lo || v > hi)
            throw ParamValueError(
                fmtG("The value you have entered for %s is not in the allowable range of %g to %g.",
                     m_name.c_str(), lo, hi),
                m_page);
    }
    long whole(const std::string& text, double lo, double hi) const {
        double v = 0;
        // Example: "12.5" is refused as not a valid number rather than as out of range; "12" is
        // then parsed again by number() and checked against the range.
        if (!parseNumber(text, v) || v != std::floor(v)) notANumber();
        return long(number(text, lo, hi));
    }
    // The position of the text in the field's choices.
    size_t choice(const std::string& text) const {
        // Matching ignores case and surrounding blanks, so " channel 2 " gives index 1.
        const Choices& c = paramFieldChoices(m_field);
        const QString t = QString::fromStdString(text).trimmed();
        for (size_t i = 0; i < c.size(); ++i)
            if (t.compare(QString::fromStdString(c[i]), Qt::CaseInsensitive) == 0) return i;
        // Builds the list for the message; three choices read as "A", "B" or "C".
        std::string list;
        for (size_t i = 0; i < c.size(); ++i)
            list += (i == 0 ? "" : i + 1 == c.size() ? " or " : ", ") + ("\"" + c[i] + "\"");
        // fail never returns, so the function needs no return after it.
        fail("The value you have entered for " + m_name + " is not one of " + list + ".");
    }
    [[noreturn]] void notANumber() const {
        throw ParamValueError(
            "The value you have entered for " + m_name + " is not a valid number.", m_page);
    }
    [[noreturn]] void fail(const std::string& text) const { throw ParamValueError(text, m_page); }

private:
    ParamField m_field;
    std::string m_name;
    ParamPage m_page;
};

bool sameText(const std::string& a, const char* b) {
    // Both sides are compared trimmed and without regard to case, so " Table " matches "TABLE".
    return QString::fromStdString(a).trimmed().compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The temperature span a constant table is laid over.
std::pair<double, double> tempSpan(const TProbeParams& p) {
    // A record without a real temperature range (maximum not above minimum) has constant tables
    // laid over 0 to 3000.
    if (p.FMaxTemp > p.FMinTemp) return {p.FMinTemp, p.FMaxTemp};
    return {0, 3000};
}

void setConstant(const TProbeParams& p, TLookupTable& t, double y) {
    const auto [lo, hi] = tempSpan(p);
    // A constant is stored as two rows, at the span's two ends, with the same Y.
    t.assignRows({{lo, y, 0}, {hi, y, 0}});
}

// An empty table also counts as constant (all_of over no rows is true), so callers test the row
// count themselves.
bool isConstant(const TLookupTable& t) {
    const auto& r = t.rows();
    return std::all_of(r.begin(), r.end(), [&](const auto& e) { return e.Y == r.front().Y; });
}

TLookupTable& analogTable(TProbeParams& p) {
    // The table that Minimum and Maximum output edit follows the output kind: current or voltage.
    return p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
}

// Pointers to the three channel-2 values: the second head's own record when secondHeadRecord
// holds, else the record's Ch. 2 fields. The pointer type follows p, so the same code serves const
// and non-const records.
template <class Params> auto channel2(Params& p) {
    struct Fields {
        decltype(&p.FcalFactor) cal, radiance, offset;
    };
    if (secondHeadRecord(p)) {
        auto& z = *p.Z_Params;
        return Fields{&z.FcalFactor, &z.Fradiance, &z.FcurrentOffset};
    }
    return Fields{&p.FcalFactor2, &p.Fradiance2, &p.FcurrentOffset2};
}

// The system's decimal separator in a C-locale number text.
std::string localized(std::string text) {
    // Example: with a comma as the system's decimal separator, "0.95" is shown as "0,95"; with a
    // point the text is returned unchanged.
    const QString point = QLocale::system().decimalPoint();
    if (point == QLatin1String(".")) return text;
    return QString::fromStdString(text).replace('.', point).toStdString();
}

std::string number(double v, bool cLocale) {
    // cLocale gives the parameter file's form, with a point; otherwise the shown form with the
    // system separator.
    return cLocale ? fileNumber(v) : shownNumber(v);
}

// Fields the record keeps in single precision.
std::string single(float v, bool cLocale) {
    const std::string t = params::shortestSingleText(v);
    return cLocale ? t : localized(t);
}

std::string numberReadingBack(double v, bool cLocale, const std::function<bool(double)>& same) {
    // `same` tells whether a candidate value maps back to the stored one, which lets shortestText
    // choose a short text; the standard-deviation and watchdog fields below use it.
    const std::string t = params::shortestText(v, same);
    return cLocale ? t : localized(t);
}

std::string emissivityText(const TProbeParams& p, bool c) {
    const TLookupTable& t = *p.FemissivityTable;
    // Off comes first whatever the table holds; a varying table shows TABLE, a constant one its
    // value, and an empty one 1.
    if (!p.FenableEmissivity) return "off";
    if (!isConstant(t)) return "TABLE";
    return number(t.Count() ? t.Get(0).Y : 1.0, c);
}

std::string depthText(const TProbeParams& p, bool c) {
    const TLookupTable& t = *p.FvdepthTable;
    if (!p.FenableVDepth) return "OFF";
    // Unlike emissivity, an empty depth table shows TABLE rather than a number.
    if (!isConstant(t) || t.Count() == 0) return "TABLE";
    return number(t.Get(0).Y, c);
}

size_t choiceIndex(const TProbeParams& p, ParamField f) {
    // Each case must give back the index that setChoice below would store, so text read back
    // matches text entered. Example: DwlEmissivityMode with FDwlEmiss set and FAutoEmiss clear
    // gives 1, "Use Fixed Emissivities".
    switch (f) {
    case ParamField::RangeSelect:
        // Diode 1 is tested first, so both flags set reads as Channel 1; neither set is Auto.
        return p.FrangeOnDiode1 ? 1 : p.FrangeOnDiode2 ? 2 : 0;
    case ParamField::PeakType:
        // The peak type code is passed through raw; paramFieldText shows a code past the five
        // choices as its number.
        return p.FPeakTypeCode;
    case ParamField::CrossoverChannel:
        return p.FcrossoverOnChan1 ? 0 : 1;
    case ParamField::DwlEmissivityMode:
        return !p.FDwlEmiss ? 0 : p.FAutoEmiss ? 2 : 1;
    case ParamField::DwlqSwlChannel:
        return p.Dwlq_swl_qual_ch1 ? 0 : 1;
    case ParamField::DwlqLossChannel:
        return p.Dwlq_loss_ch2 ? 1 : 0;
    case ParamField::DwlqOutside:
        return p.Dwlq_swl_fail_hold ? 0 : p.Dwlq_swl_output_ch1 ? 1 : 2;
    case ParamField::DwlqDecayTo:
        return p.Dwlq_decay_to_const ? 0 : p.Dwlq_decay_ch1 ? 1 : 2;
    case ParamField::SwlXoTrack:
        return p.FSwlXoTrack1 ? 0 : 1;
    case ParamField::SwlXoMode:
        return p.FSwlXoMix ? 0 : 1;
    default:
        return 0;
    }
}

// Flag pairs are both set from the index, so index 0 clears both flags of a pair.
void setChoice(TProbeParams& p, ParamField f, size_t i) {
    switch (f) {
    case ParamField::RangeSelect:
        p.FrangeOnDiode1 = i == 1;
        p.FrangeOnDiode2 = i == 2;
        return;
    case ParamField::PeakType:
        p.FPeakTypeCode = uint8_t(i);
        return;
    case ParamField::CrossoverChannel:
        p.FcrossoverOnChan1 = i == 0;
        return;
    case ParamField::DwlEmissivityMode:
        p.FDwlEmiss = i != 0;
        p.FAutoEmiss = i == 2;
        return;
    case ParamField::DwlqSwlChannel:
        p.Dwlq_swl_qual_ch1 = i == 0;
        return;
    case ParamField::DwlqLossChannel:
        p.Dwlq_loss_ch2 = i == 1;
        return;
    case ParamField::DwlqOutside:
        p.Dwlq_swl_fail_hold = i == 0;
        p.Dwlq_swl_output_ch1 = i == 1;
        return;
    case ParamField::DwlqDecayTo:
        p.Dwlq_decay_to_const = i == 0;
        p.Dwlq_decay_ch1 = i == 1;
        return;
    case ParamField::SwlXoTrack:
        p.FSwlXoTrack1 = i == 0;
        return;
    case ParamField::SwlXoMode:
        p.FSwlXoMix = i == 0;
        return;
    default:
        return;
    }
}

// First to last temperature of the chosen channel's table, lower first.
std::pair<double, double> qualificationSpan(const TProbeParams& p, const ChannelSpans& spans) {
    // The span of the channel the qualification reads; equal ends fall back to the record's
    // temperature range, and a descending table is swapped so the lower end comes first.
    auto span = p.Dwlq_swl_qual_ch1 ? spans.ch1 : spans.ch2;
    if (!(span.first != span.second)) span = {p.FMinTemp, p.FMaxTemp};
    if (span.first > span.second) std::swap(span.first, span.second);
    return span;
}

void applyEmissivity(TProbeParams& p, const std::string& text, const FieldCheck& check) {
    if (sameText(text, "off")) {
        p.FenableEmissivity = false;
    } else if (sameText(text, "TABLE")) {
        // TABLE is refused while the table the record's version uses has no rows, since the probe
        // would have nothing to look up.
        if ((p.version <= 17 ? p.FIEmissivityTable : p.FemissivityTable)->Count() == 0)
            check.fail("The emissivity table is empty. Enter its rows on the Tables page.");
        p.FenableEmissivity = true;
    } else {
        // The upper limit is 100 in dual-wavelength mode and 1 otherwise; example: 0.85 passes
        // either way, 1.2 only with FdwlMode.
        const double e = check.number(text, 1e-6, p.FdwlMode ? 100 : 1);
        setConstant(p, *p.FemissivityTable, e);
        // A legacy probe stores emissivity against current, and the store converts that
        // table into the temperature table: it takes the constant too.
        if (p.version <= 17) {
            const auto& rows = p.FIEmissivityTable->rows();
            // The legacy table becomes one row, keeping its first current value as X, or 1e-6 when
            // it had no rows.
            p.FIEmissivityTable->assignRows({{rows.empty() ? 1e-6 : rows.front().X, e, 0}});
        }
        p.FenableEmissivity = true;
    }
}

void applyDepth(TProbeParams& p, const std::string& text, const FieldCheck& check) {
    if (sameText(text, "OFF")) {
        p.FenableVDepth = false;
    } else if (sameText(text, "TABLE")) {
        if (p.FvdepthTable->Count() == 0)
            check.fail("The averaging table is empty. Enter its rows on the Tables page.");
        p.FenableVDepth = true;
    } else {
        // A depth is a whole number from 1 to 1000, stored as a constant table over the
        // temperature span.
        setConstant(p, *p.FvdepthTable, double(check.whole(text, 1, 1000)));
        p.FenableVDepth = true;
    }
}

// The shown test of the output-selection switches: they appear only on a record that supports
// them.
bool legoutShown(const TProbeParams& p) {
    return p.LegoutSupported;
}

} // namespace

std::string fileNumber(double v) {
    // The parameter file's form of a number, with a decimal point whatever the system's locale.
    return params::shortestFloat48Text(v);
}

std::string shownNumber(double v) {
    return localized(params::shortestFloat48Text(v));
}

bool secondHeadRecord(const TProbeParams& p) {
    // Channel-2 settings live in a separate Z_Params record only for a V9 probe with its second
    // head enabled and a record present, and neither in dual-head nor in dual-wavelength mode.
    return p.Fv9Probe && p.FBB_Z_Enabled && p.Z_Params && !p.FdualHead && !p.FdwlMode;
}

bool paramFieldShown(const TProbeParams& p, ParamField f) {
    // The second head's emissivity and averaging fields appear only when that record exists; every
    // other field is always shown.
    if (f == ParamField::Emissivity2 || f == ParamField::AverageDepth2) return secondHeadRecord(p);
    return true;
}

const char* pageCaption(ParamPage page) {
    switch (page) {
    case ParamPage::Identity:
        return "Identity";
    case ParamPage::Measurement:
        return "Measurement";
    case ParamPage::Channel2:
        return "Channel 2 Parameters";
    case ParamPage::Emissivity:
        return "Emissivity";
    case ParamPage::Averaging:
        return "Averaging";
    case ParamPage::Peak:
        return "Peak Mode";
    case ParamPage::DualWavelength:
        return "Dual Wavelength";
    case ParamPage::Qualification:
        return "DWL Qualification";
    case ParamPage::Crossover:
        return "SWL Crossover";
    case ParamPage::Outputs:
        return "Outputs";
    case ParamPage::Modbus:
        return "MODBUS";
    case ParamPage::Tables:
        return "Tables";
    }
    return "";
}

bool hasSecondChannel(const TProbeParams& p) {
    // Wider than secondHeadRecord: dual-head and dual-wavelength probes have a channel 2 whose
    // settings live in the main record.
    return p.FdualHead || p.FdwlMode || (p.Fv9Probe && p.FBB_Z_Enabled);
}

bool pageShown(const TProbeParams& p, ParamPage page) {
    switch (page) {
    case ParamPage::Channel2:
        return hasSecondChannel(p);
    case ParamPage::DualWavelength:
        return p.FdwlMode;
    case ParamPage::Qualification:
        return p.Dwlq_supported;
    case ParamPage::Crossover:
        // The crossover page shows for single-wavelength crossover, or for a dual-head probe not
        // in dual-wavelength mode.
        return p.FSwlXo || (p.FdualHead && !p.FdwlMode);
    default:
        return true;
    }
}

const std::vector<ParamFieldInfo>& paramFields() {
    // Built once from the field table, in the table's order.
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

const char* paramFieldKey(ParamField f) {
    return fieldRow(f).key;
}

// Baud Rate has choices here, but paramFieldText and applyParamField test for it first and treat
// it as a number.
const std::vector<std::string>& paramFieldChoices(ParamField f) {
    static const Choices range = {"Auto", "Channel 1", "Channel 2"};
    static const Choices peakTypes = {"Peaks", "Valleys", "Rising Plateaus", "Falling Plateaus",
                                      "None"};
    static const Choices emissivity = {"No Correction (Emissivity=1)", "Use Fixed Emissivities",
                                       "Calculate Emissivity Automatically"};
    static const Choices outside = {"Hold Output", "Output Channel 1", "Output Channel 2"};
    static const Choices decay = {"Constant", "Channel 1", "Channel 2"};
    static const Choices mix = {"Mix", "Step"};
    static const Choices bauds = [] {
        Choices c;
        for (int b : kBaudRates)
            c.push_back(std::to_string(b));
        return c;
    }();
    switch (f) {
    case ParamField::RangeSelect:
        return range;
    case ParamField::PeakType:
        return peakTypes;
    case ParamField::CrossoverChannel:
    case ParamField::DwlqSwlChannel:
    case ParamField::DwlqLossChannel:
    case ParamField::SwlXoTrack:
        return kChannels;
    case ParamField::DwlEmissivityMode:
        return emissivity;
    case ParamField::DwlqOutside:
        return outside;
    case ParamField::DwlqDecayTo:
        return decay;
    case ParamField::SwlXoMode:
        return mix;
    case ParamField::BaudRate:
        return bauds;
    default:
        return kNoChoices;
    }
}

const std::vector<ParamFlagInfo>& paramFlags() {
    using P = ParamPage;
    using T = TProbeParams;
    // Each entry ties a caption, which is also the switch's key under [Switches] in a parameter
    // file, to a bool member of the record. An optional shown test hides a switch, and the
    // secondHead mark sends the last entry to the Z_Params record. Positions in this list are the
    // index that flagShown, paramFlag and setParamFlag take.
    static const std::vector<ParamFlagInfo> flags = {
        {P::Measurement, "Send Temperature", &T::FsendTemp},
        {P::Measurement, "Send Current", &T::FsendCurrent},
        {P::Measurement, "Send Electronics Temperature", &T::FsendAmbient},
        {P::Measurement, "Send 10000 C On Temperature Overrun", &T::send9sOnMaxI2T},
        {P::Peak, "Peak/Valley Detection", &T::FPeakMode},
        {P::Peak, "Send Average Above Threshold", &T::FPeakAverage},
        {P::Peak, "Reject Wide Features", &T::FPeakCapCountFlag},
        {P::Peak, "Peak Invalidation", &T::PeakEnableHold},
        {P::Measurement, "Variance Mode", &T::FVarMode},
        {P::Emissivity, "Extrapolate Beyond Emissivity Table", &T::EmEndpointExtrapolate},
        {P::Averaging, "Bandwidth Averaging", &T::FAvgBandwidth},
        {P::Averaging, "Low Temperature Signal Averaging", &T::FEnableLTSA},
        {P::Outputs, "Analog Output", &T::FanalogMode},
        {P::Outputs, "Analog Output as Current (mA)", &T::FanalogCurrent},
        {P::Outputs, "Analog Watchdog", &T::FAnalogWatchdogEnabled},
        {P::Tables, "Transfer Table In Use", &T::FenableFit},
        {P::Tables, "Extrapolate Beyond Transfer Table", &T::FTransferEndpointExtrapolate},
        {P::Measurement, "Current Offset In Use", &T::FEnableCurrentOffset},
        {P::Measurement, "Disable Photodiode Correction", &T::FdisableDiodeCorrection},
        {P::Peak, "Set Output At Once On Invalidation", &T::PeakInstantDecay},
        {P::Peak, "Qualifier In Use", &T::PeakQualEnabled},
        {P::DualWavelength, "Cross Over Below Threshold", &T::FAllowCrossover},
        {P::Qualification, "DWL Qualified Mode", &T::Dwlq_enabled},
        {P::Qualification, "Qualify Using Loss Std. Dev.", &T::Dwlq_use_sd},
        {P::Qualification, "Hold Timeout", &T::Dwlq_timeout_enabled},
        {P::Crossover, "Single-Wavelength Crossover", &T::FSwlXo},
        {P::Crossover, "Calculate Emissivity Automatically On Falling Signal", &T::swlxo_auto_e},
        {P::Outputs, "Output Selection", &T::LegoutEnabled, legoutShown},
        {P::Outputs, "Output Ratio Temperature", &T::LegoutTempRatio, legoutShown},
        {P::Outputs, "Output Ch. 1 Temperature", &T::LegoutTempCh1, legoutShown},
        {P::Outputs, "Output Ch. 2 Temperature", &T::LegoutTempCh2, legoutShown},
        {P::Outputs, "Output Ch. 1 Loss", &T::LegoutLossCh1, legoutShown},
        {P::Outputs, "Output Ch. 2 Loss", &T::LegoutLossCh2, legoutShown},
        {P::Outputs, "Output Temperature and Loss", &T::LegoutTempLoss, legoutShown},
        {P::DualWavelength, "Apply to Graph/Log Data", &T::applyUserEmissToGraph},
        {P::Tables, "Ch. 2 Transfer Table In Use", &T::FenableFit, secondHeadRecord, true},
    };
    return flags;
}

bool flagShown(const TProbeParams& p, size_t index) {
    // at() throws std::out_of_range for an index past the list.
    const ParamFlagInfo& f = paramFlags().at(index);
    return !f.shown || f.shown(p);
}

bool paramFlag(const TProbeParams& p, size_t index) {
    const ParamFlagInfo& f = paramFlags().at(index);
    if (!f.secondHead) return p.*f.member;
    // A second-head switch reads false when there is no Z_Params record.
    return p.Z_Params ? (*p.Z_Params).*f.member : false;
}

void setParamFlag(TProbeParams& p, size_t index, bool value) {
    const ParamFlagInfo& f = paramFlags().at(index);
    TProbeParams* target = f.secondHead ? p.Z_Params.get() : &p;
    // Setting a second-head switch without a Z_Params record changes nothing.
    if (!target) return;
    // These two members are changed through their TProbeParams setters; every other switch is
    // written straight through its member pointer.
    if (f.member == &TProbeParams::FdisableDiodeCorrection)
        target->SetdisableDiodeCorrection(value);
    else if (f.member == &TProbeParams::FTransferEndpointExtrapolate)
        target->SetTransferEndpointExtrapolate(value);
    else
        target->*f.member = value;
}

const char* const factoryDefaultsQuestion =
    "Reset the settings to the factory defaults?\n\nEmissivity, averaging and transfer table off, "
    "transmission factor 1, current offsets 0, analog output, low temperature signal averaging "
    "and crossover off; the probe sends temperature, current and electronics temperature.\n\nThe "
    "changed settings are marked; the probe takes them only when they are stored.";

void useFactoryDefaults(TProbeParams& p) {
    p.UseDefaults();
    // The second head's record is reset too, but only when secondHeadRecord holds.
    if (secondHeadRecord(p)) p.Z_Params->UseDefaults();
}

// Label and value pairs for the identity page; a V9 probe adds a Second Head line and a dual-head
// probe a Ch. 2 current threshold.
std::vector<std::pair<std::string, std::string>> identityLines(const TProbeParams& p) {
    const auto& s = p.strings;
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Generation", p.Fv9Probe ? "V9" : "V7"},
        {"Probe Type", p.FdwlMode ? "Dual Wavelength" : "Standard Probe"},
        {"Model", s.modelNumber},
        {"Part Number", s.partNumber},
        {"Serial Number", s.serialNumber},
        {"Firmware", p.GetAppVersionString()},
        {"Wavelength", s.waveLength},
        {"Focal Length", s.focalLength},
        {"Spot Size", s.spotSize},
        {"Minimum Temperature", s.tempMin},
        {"Calibration Date", s.calDate},
        {"Manufacturer Serial Number", s.mfgSerialNum},
        {"Hardware Version", s.hardwareVersion},
        {"Manufacturing Date", s.mfgDate},
        {"Calibration Factor", p.CalFactorStr()},
        {"Current Threshold (A)", shownNumber(p.FcurrentThreshold)},
        {"Temperature Range (C)", shownNumber(p.FMinTemp) + " .. " + shownNumber(p.FMaxTemp)}};
    if (p.Fv9Probe) lines.push_back({"Second Head", p.FBB_Z_Enabled ? "Enabled" : "Disabled"});
    if (p.FdualHead)
        lines.push_back({"Ch. 2 Current Threshold (A)", shownNumber(p.FcurrentThreshold2)});
    return lines;
}

std::string paramFieldText(const TProbeParams& p, ParamField f, bool c) {
    // Choice fields show the choice's name; an index past the list shows as its number.
    if (f != ParamField::BaudRate && !paramFieldChoices(f).empty()) {
        const size_t i = choiceIndex(p, f);
        const auto& choices = paramFieldChoices(f);
        return i < choices.size() ? choices[i] : std::to_string(i);
    }
    switch (f) {
    case ParamField::ProbeName:
        return p.strings.probeName;
    case ParamField::UserRate: {
        // A rate the probe cannot be given as a fraction or a whole number is shown as it is.
        const std::string t = params::rateToText(p.FuserRate);
        double back = 0;
        try {
            back = params::textToRate(t);
        } catch (const params::EParamsError&) {
        }
        // The rate's text is used only when it reads back as the same value; when textToRate
        // throws, back stays 0 and the plain number is shown instead.
        if (params::shortestFloat48Text(back) == params::shortestFloat48Text(p.FuserRate)) return t;
        return number(p.FuserRate, c);
    }
    case ParamField::Transmission:
        return number(p.Fradiance, c);
    case ParamField::CurrentOffset:
        return number(p.FcurrentOffset, c);
    case ParamField::CalFactor2:
        return number(*channel2(p).cal, c);
    case ParamField::Transmission2:
        return number(*channel2(p).radiance, c);
    case ParamField::CurrentOffset2:
        return number(*channel2(p).offset, c);
    case ParamField::PeakTrigger1:
        return number(p.FPeakTriggerTemp1, c);
    case ParamField::PeakTrigger2:
        return number(p.FPeakTriggerTemp2, c);
    case ParamField::IgnoreBefore:
        // Whole-number fields use to_string, so they read the same in both forms.
        return std::to_string(p.FPeakIgnorePoints);
    case ParamField::IgnoreAfter:
        return std::to_string(p.FPeakIgnorePoints2);
    case ParamField::CountCap:
        return std::to_string(p.FPeakCountCap);
    case ParamField::VarNPoints:
        return std::to_string(p.FVarNPoints);
    case ParamField::PeakHoldTime:
        return std::to_string(p.PeakHoldTime);
    case ParamField::PeakDecayDest:
        return single(p.PeakDecayDest, c);
    case ParamField::PeakQual:
        return single(p.PeakQual, c);
    case ParamField::Emissivity:
        return emissivityText(p, c);
    case ParamField::AverageDepth:
        return depthText(p, c);
    case ParamField::Emissivity2:
        // Empty when the record has no second-head record.
        return p.Z_Params ? emissivityText(*p.Z_Params, c) : std::string();
    case ParamField::AverageDepth2:
        return p.Z_Params ? depthText(*p.Z_Params, c) : std::string();
    case ParamField::CrossTemp:
        return number(p.FCrossTemp, c);
    case ParamField::CurrentFloor:
        return number(p.FCurrentFloor, c);
    case ParamField::DwlqSwlLow:
        return single(p.Dwlq_swl_low, c);
    case ParamField::DwlqSwlHigh:
        return single(p.Dwlq_swl_high, c);
    case ParamField::DwlqLossMin:
        return single(p.Dwlq_e_min, c);
    case ParamField::DwlqLossMax:
        return single(p.Dwlq_e_max, c);
    case ParamField::DwlqLossSd: {
        // The probe keeps the variance; the user sees its standard deviation.
        const float var = p.Dwlq_var_max;
        // Example: a stored variance of 0.25f shows as 0.5; the callback accepts a text only when
        // its square, as a float, equals the stored variance.
        return numberReadingBack(std::sqrt(std::max(double(var), 0.0)), c,
                                 [var](double sd) { return float(sd * sd) == var; });
    }
    case ParamField::DwlqSdPoints:
        return std::to_string(p.Dwlq_var_points);
    case ParamField::DwlqHoldSecs:
        return std::to_string(p.Dwlq_hold_secs);
    case ParamField::DwlqDecayDest:
        return single(p.Dwlq_decay_dest, c);
    case ParamField::SwlXoThreshold:
        return number(p.FSwlXoThreshold, c);
    case ParamField::SwlXoWindow:
        return number(p.FSwlXoWindow, c);
    case ParamField::AnalogMin:
    case ParamField::AnalogMax: {
        const TLookupTable& t = p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
        // An empty table shows an empty text, which applyParamField accepts as no change.
        if (t.Count() == 0) return {};
        // The minimum is the first row's output, the maximum the last row's.
        return number(f == ParamField::AnalogMin ? t.Get(0).Y : t.Get(t.Count() - 1).Y, c);
    }
    case ParamField::WatchdogTimeout: {
        const int tenths = p.FAnalogWatchdogTimeout;
        // The probe stores tenths of a second; example: 37 shows as 3.7, the shortest text whose
        // value times ten rounds back to 37.
        return numberReadingBack(tenths / 10.0, c,
                                 [tenths](double s) { return std::lround(s * 10) == tenths; });
    }
    case ParamField::ModbusAddress:
        return std::to_string(p.FModbusAddr);
    case ParamField::BaudRate:
        return std::to_string(p.FbaudRate);
    default:
        return {};
    }
}

void applyParamField(TProbeParams& p, ParamField f, const std::string& text,
                     const ChannelSpans& spans) {
    // Built first, so every error below carries this field's name and page.
    const FieldCheck check(p, f);
    if (f != ParamField::BaudRate && !paramFieldChoices(f).empty()) {
        setChoice(p, f, check.choice(text));
        return;
    }
    switch (f) {
    case ParamField::ProbeName:
        // The description is taken as typed, without any check.
        p.strings.probeName = text;
        return;
    case ParamField::UserRate: {
        double rate = 0;
        try {
            rate = params::textToRate(text);
        } catch (const params::EParamsError&) {
            // textToRate's exceptions become the not-a-number message, as do zero, negative,
            // infinite and NaN rates below; a valid rate must then lie from 0.001 to 1000
            // readings/s.
            check.notANumber();
        }
        if (!(rate > 0) || !std::isfinite(rate)) check.notANumber();
        // The rates offered end at 1000 readings/s; a probe given more would keep it in its RAM.
        check.inRange(rate, kMinUserRate, kMaxUserRate);
        p.SetUserRate(rate);
        return;
    }
    case ParamField::Transmission:
        p.Fradiance = check.number(text, 0.0001, 1);
        return;
    case ParamField::CurrentOffset:
        // The offset is in amperes and must lie within ±0.0001.
        p.FcurrentOffset = check.number(text, -0.0001, 0.0001);
        return;
    case ParamField::CalFactor2:
        *channel2(p).cal = check.number(text, 1e-6, 1e6);
        return;
    case ParamField::Transmission2:
        *channel2(p).radiance = check.number(text, 0.0001, 1);
        return;
    case ParamField::CurrentOffset2:
        *channel2(p).offset = check.number(text, -0.0001, 0.0001);
        return;
    case ParamField::PeakTrigger1:
        p.FPeakTriggerTemp1 = check.number(text, kTempLo, kTempHi);
        return;
    case ParamField::PeakTrigger2:
        p.FPeakTriggerTemp2 = check.number(text, kTempLo, kTempHi);
        return;
    case ParamField::IgnoreBefore:
        p.FPeakIgnorePoints = int32_t(check.whole(text, 0, 65535));
        return;
    case ParamField::IgnoreAfter:
        p.FPeakIgnorePoints2 =
            int32_t(check.whole(text, 0, p.GetAppVersionNo() > 30025 ? 511 : 127));
        return;
    case ParamField::CountCap:
        p.FPeakCountCap = uint16_t(check.whole(text, 0, 65534));
        return;
    case ParamField::VarNPoints:
        p.FVarNPoints = int32_t(check.whole(text, 1, 65535));
        return;
    case ParamField::PeakHoldTime:
        p.PeakHoldTime = int32_t(check.whole(text, 0, 86400));
        return;
    case ParamField::PeakDecayDest:
        p.PeakDecayDest = float(check.number(text, kTempLo, kTempHi));
        return;
    case ParamField::PeakQual:
        p.PeakQual = float(check.number(text, kTempLo, kTempHi));
        return;
    case ParamField::Emissivity:
        applyEmissivity(p, text, check);
        return;
    case ParamField::AverageDepth:
        applyDepth(p, text, check);
        return;
    case ParamField::Emissivity2:
        // Without a Z_Params record the text is ignored and no error is raised; the same holds for
        // the second head's depth.
        if (p.Z_Params) applyEmissivity(*p.Z_Params, text, check);
        return;
    case ParamField::AverageDepth2:
        if (p.Z_Params) applyDepth(*p.Z_Params, text, check);
        return;
    case ParamField::CrossTemp:
        p.FCrossTemp = check.number(text, kTempLo, kTempHi);
        return;
    case ParamField::CurrentFloor:
        p.FCurrentFloor = check.number(text, 0, 1);
        return;
    case ParamField::DwlqSwlLow:
    case ParamField::DwlqSwlHigh: {
        // Bounds come from the span of the chosen channel's table; example: spans.ch2 of {1500,
        // 600} with Channel 2 chosen allows 600 to 1500.
        const auto [lo, hi] = qualificationSpan(p, spans);
        (f == ParamField::DwlqSwlLow ? p.Dwlq_swl_low : p.Dwlq_swl_high) =
            float(check.number(text, lo, hi));
        return;
    }
    case ParamField::DwlqLossMin:
        p.Dwlq_e_min = float(check.number(text, 0.001, 2));
        return;
    case ParamField::DwlqLossMax:
        p.Dwlq_e_max = float(check.number(text, 0.001, 2));
        return;
    case ParamField::DwlqLossSd: {
        // The entered standard deviation is squared and stored as the probe's variance; example:
        // 0.5 becomes 0.25f.
        const double sd = check.number(text, 0.0001, 1000);
        p.Dwlq_var_max = float(sd * sd);
        return;
    }
    case ParamField::DwlqSdPoints:
        p.Dwlq_var_points = int32_t(check.whole(text, 1, 64));
        return;
    case ParamField::DwlqHoldSecs:
        // With the hold timeout switched on, 0 seconds is refused; with it off, 0 is allowed.
        p.Dwlq_hold_secs = int32_t(check.whole(text, p.Dwlq_timeout_enabled ? 1 : 0, 86400));
        return;
    case ParamField::DwlqDecayDest:
        // Decaying to a constant allows 0 to 9999; decaying to a channel uses the temperature
        // limits.
        p.Dwlq_decay_dest = float(p.Dwlq_decay_to_const ? check.number(text, 0, 9999)
                                                        : check.number(text, kTempLo, kTempHi));
        return;
    case ParamField::SwlXoThreshold:
        p.FSwlXoThreshold = check.number(text, kTempLo, kTempHi);
        return;
    case ParamField::SwlXoWindow:
        p.FSwlXoWindow = check.number(text, 0, 100);
        return;
    case ParamField::AnalogMin:
    case ParamField::AnalogMax: {
        TLookupTable& t = analogTable(p);
        // An empty text over an empty table is left as is, matching the empty text that
        // paramFieldText shows for it.
        if (t.Count() == 0 && QString::fromStdString(text).trimmed().isEmpty()) return;
        // Service flag 6 sends the ambient to the output: the table's limits do not apply.
        const bool free = p.FDebugFlags1 & 0x40;
        // Otherwise the limits are 0 to 20 for a current output and 0 to 10 for volts.
        const double hi = free ? 1e300 : (p.FanalogCurrent ? 20 : 10);
        const double v = check.number(text, free ? -1e300 : 0, hi);
        std::vector<params::TLookupEntry> rows = t.rows();
        // A table of fewer than two rows, one row included, is replaced by a default line from 0
        // at the span's low end to full scale at its high end before the end point is changed.
        if (rows.size() < 2) {
            const auto [lo, top] = tempSpan(p);
            rows = {{lo, 0, 0}, {top, p.FanalogCurrent ? 20.0 : 10.0, 0}};
        }
        (f == ParamField::AnalogMin ? rows.front() : rows.back()).Y = v;
        // Only the first or last row's output changes; the inner rows stay as they were.
        t.assignRows(rows);
        return;
    }
    case ParamField::WatchdogTimeout: {
        // 0.2 to 25.5 seconds, stored as a byte of tenths; example: 3.74 becomes 37.
        const double v = check.number(text, 0.2, 25.5);
        if (p.FAnalogWatchdogEnabled) {
            double least = 0;
            try {
                // With the watchdog on, the timeout may not be shorter than min_wd_sec gives for
                // this record; its exception's text becomes the message.
                least = p.min_wd_sec();
            } catch (const params::WdException& e) {
                check.fail(e.what());
            }
            // The 1e-9 slack lets a timeout equal to the minimum pass despite rounding in the
            // division.
            if (v < least - 1e-9)
                check.fail("The analog watchdog timeout is not appropriate for the selected user "
                           "rate. Please select a faster user rate or a longer timeout. The "
                           "Calculate button next to the watchdog timeout will automatically "
                           "choose the correct minimum timeout");
        }
        p.FAnalogWatchdogTimeout = uint8_t(std::lround(v * 10));
        return;
    }
    case ParamField::ModbusAddress:
        p.FModbusAddr = uint8_t(check.whole(text, 1, 255));
        return;
    case ParamField::BaudRate: {
        // A whole number in the outer range is then checked against the listed rates; example:
        // 14400 passes the range but is refused.
        const long baud = check.whole(text, 1200, 230400);
        if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates))
            check.fail("The value you have entered for Baud Rate is not one of 1200, 2400, 4800, "
                       "9600, 19200, 38400, 57600, 115200 or 230400.");
        p.FbaudRate = int32_t(baud);
        return;
    }
    default:
        return;
    }
}

void readParameterFile(params::TProbeParams& p, std::string_view text, const std::string& fileName,
                       const ChannelSpans& spans) {
    platform::TIniFileEx ini(fileName, kParameterFile);
    // Every key comes from the one reading of the file; nothing is written back.
    ini.BeginBatch(text);
    // Switches come first: each reads its caption under [Switches], with its current value as the
    // default, so a missing key changes nothing.
    const auto& flags = paramFlags();
    for (size_t i = 0; i < flags.size(); ++i)
        setParamFlag(p, i, ini.ReadBool("Switches", flags[i].caption, paramFlag(p, i)));
    p.SetTransferEndpointExtrapolate(p.FTransferEndpointExtrapolate);
    p.SetdisableDiodeCorrection(p.FdisableDiodeCorrection);
    // Tables come before fields, so a TABLE emissivity or depth in [Parameters] finds the rows
    // just read.
    for (ParamTable t : kParamTables) {
        const std::string sec = tableCaption(t);
        if (!ini.SectionExists(sec)) continue;
        const std::string count = ini.ReadString(sec, "Rows", "0");
        int64_t n = 0;
        // Rows must be a whole number from 0 to kMaxFileTableRows; a section without a Rows key
        // reads as 0 rows.
        if (!platform::parseInt64(count, n) || n < 0 || n > kMaxFileTableRows)
            throw ParamValueError(sec + ": \"Rows=" + count + "\" is not a row count from 0 to " +
                                      std::to_string(kMaxFileTableRows),
                                  ParamPage::Tables);
        std::vector<TableRowText> rows;
        for (int64_t i = 1; i <= n; ++i) {
            // Each row key from 1 to n holds blank-separated cells; a missing key or cell gives an
            // empty text for that column, left to parseTableRows to judge.
            const QStringList cells =
                QString::fromStdString(ini.ReadString(sec, std::to_string(i), ""))
                    .split(' ', Qt::SkipEmptyParts);
            rows.push_back({cells.value(0).toStdString(), cells.value(1).toStdString()});
        }
        try {
            paramTable(p, t).assignRows(parseTableRows(paramTableKind(p, t), rows));
        } catch (const std::runtime_error& e) {
            // A table the parser refuses is reported with its section name, on the Tables page.
            throw ParamValueError(sec + ": " + e.what(), ParamPage::Tables);
        }
    }
    // Fields come last, only those shown for this record and present in the file.
    for (const ParamFieldInfo& f : paramFields())
        if (paramFieldShown(p, f.field) && ini.ValueExists("Parameters", paramFieldKey(f.field))) {
            // A text that reads as the value already there changes nothing (a constant table
            // keeps its rows).
            const std::string value = ini.ReadString("Parameters", paramFieldKey(f.field), "");
            // The text is compared with both the file form and the shown form of the current
            // value; example: Emissivity=0.95 over a constant 0.95 table leaves that table's rows
            // as they are.
            if (value != paramFieldText(p, f.field, true) && value != paramFieldText(p, f.field))
                applyParamField(p, f.field, value, spans);
        }
}

} // namespace pyrolog::app
