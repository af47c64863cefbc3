#pragma once
// The entry fields and switches of the probe parameter window: where each one is shown, its
// text, and the check and store of an entered text.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/prbParams.h"
#include "platform/wholeFile.h"

namespace pyrolog::app {

// The window's pages, in the order of its tabs.
enum class ParamPage {
    Identity,
    Measurement,
    Channel2,
    Emissivity,
    Averaging,
    Peak,
    DualWavelength,
    Qualification,
    Crossover,
    Outputs,
    Modbus,
    Tables,
};
const char* pageCaption(ParamPage page);
// Pages that only some probes have: the second channel, dual-wavelength, DWL qualification
// and single-wavelength crossover.
bool pageShown(const params::TProbeParams& p, ParamPage page);
// The probe measures with a second channel: a dual-head or dual-wavelength probe, or a V9
// probe with its second head enabled.
bool hasSecondChannel(const params::TProbeParams& p);
// A V9 probe's enabled second head: its settings are those of the second-head record (its own
// calibration constants, emissivity, averaging and transfer table); a dual-head or
// dual-wavelength probe keeps channel 2 in the record's channel-2 fields.
bool secondHeadRecord(const params::TProbeParams& p);

// The text fields of the window; the order is the order in which they are checked (a choice
// comes before the numbers whose limits it sets).
enum class ParamField {
    ProbeName,
    UserRate,
    Transmission,
    CurrentOffset,
    CalFactor2,
    Transmission2,
    CurrentOffset2,
    RangeSelect,
    PeakType,
    PeakTrigger1,
    PeakTrigger2,
    IgnoreBefore,
    IgnoreAfter,
    CountCap,
    VarNPoints,
    PeakHoldTime,
    PeakDecayDest,
    PeakQual,
    Emissivity,
    AverageDepth,
    Emissivity2,
    AverageDepth2,
    CrossTemp,
    CrossoverChannel,
    DwlEmissivityMode,
    CurrentFloor,
    DwlqSwlChannel,
    DwlqSwlLow,
    DwlqSwlHigh,
    DwlqLossChannel,
    DwlqLossMin,
    DwlqLossMax,
    DwlqLossSd,
    DwlqSdPoints,
    DwlqOutside,
    DwlqHoldSecs,
    DwlqDecayTo,
    DwlqDecayDest,
    SwlXoTrack,
    SwlXoMode,
    SwlXoThreshold,
    SwlXoWindow,
    AnalogMin,
    AnalogMax,
    WatchdogTimeout,
    ModbusAddress,
    BaudRate,
};

struct ParamFieldInfo {
    ParamField field;
    ParamPage page;
    const char* caption; // the label beside the entry field
};

const std::vector<ParamFieldInfo>& paramFields();
const ParamFieldInfo& paramFieldInfo(ParamField f);
// The field's key in a parameter file.
const char* paramFieldKey(ParamField f);
// A field that only some probes have (the second head's emissivity and averaging) is shown
// only where it has it.
bool paramFieldShown(const params::TProbeParams& p, ParamField f);
// The texts a choice field takes (shown as a drop-down list); empty for a free entry field.
const std::vector<std::string>& paramFieldChoices(ParamField f);

// The check boxes of the window.
struct ParamFlagInfo {
    ParamPage page;
    const char* caption;
    bool params::TProbeParams::*member;
    bool (*shown)(const params::TProbeParams&) = nullptr; // null: on every probe
    bool secondHead = false;                              // a switch of the second-head record
};
const std::vector<ParamFlagInfo>& paramFlags();
// A switch of a feature the probe may lack is shown only where it has it (on its page).
bool flagShown(const params::TProbeParams& p, size_t index);
// A switch's value; false for a second-head switch of a record without a second head.
bool paramFlag(const params::TProbeParams& p, size_t index);
// Sets a switch and what moves with it (the transfer table's hold mode, service flag 4).
void setParamFlag(params::TProbeParams& p, size_t index, bool value);
// "Reset to Factory Defaults...": the factory settings in the record, and in the second-head
// record of a V9 probe's enabled second head.
void useFactoryDefaults(params::TProbeParams& p);
extern const char* const factoryDefaultsQuestion;

// Read-only identity lines: caption and text.
std::vector<std::pair<std::string, std::string>> identityLines(const params::TProbeParams& p);

// A value the window refuses, with the text shown to the user and the page of its field.
class ParamValueError : public std::runtime_error {
public:
    ParamValueError(const std::string& message, ParamPage page)
        : std::runtime_error(message), m_page(page) {}
    ParamPage page() const { return m_page; }

private:
    ParamPage m_page;
};

// The temperature span (first to last temperature of the current-to-temperature table) of the
// probe's two channels; the DWL qualification limits lie within the chosen one. A span that is
// not known falls back to the record's FMinTemp..FMaxTemp.
struct ChannelSpans {
    std::pair<double, double> ch1{0, 0}, ch2{0, 0};
};

// A field's text as the window shows it (system number format), or as a parameter file holds
// it (cLocale: numbers with a decimal point). A number is the shortest text that reads back to
// the value the probe stores.
std::string paramFieldText(const params::TProbeParams& p, ParamField f, bool cLocale = false);
// Checks an entered text and stores it; the record is changed only when the whole text is
// valid. Numbers in the system's format or with a decimal point.
void applyParamField(params::TProbeParams& p, ParamField f, const std::string& text,
                     const ChannelSpans& spans = {});

// A number as a parameter file holds it: the shortest text that the probe's five-byte float
// stores as it stores v.
std::string fileNumber(double v);
// The same in the system's number format, as the window shows it.
std::string shownNumber(double v);

// A parameter file: the parameters, the switches and up to kMaxFileTableRows rows of each table.
inline constexpr int kMaxFileTableRows = 10000;
inline constexpr platform::FileKind kParameterFile{"a parameter file", 4u << 20};

// Takes the text of a parameter file (`fileName`) into `p`: the switches, the tables, then the
// parameters, each value checked as an entered one. ParamValueError for the first value that
// cannot be taken; `p` may then be changed in part (load into a copy).
void readParameterFile(params::TProbeParams& p, std::string_view text, const std::string& fileName,
                       const ChannelSpans& spans);

} // namespace pyrolog::app
