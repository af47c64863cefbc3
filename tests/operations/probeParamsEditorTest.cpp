// The parameter window's logic: the checks of every entry field, the table rows, parameter
// files and the dump file name; and the store in RAM and in EEPROM against a stand-in probe.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "operations/probeOperationStatus.h"
#include "operations/probeParamsEditor.h"
#include "params/Float48.h"
#include "probe/prbCommThread.h"
#include "probe/probeThreadFixture.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;
using params::TProbeParams;
using namespace std::chrono_literals;

namespace {

// The window as the tests play it: texts typed into fields, answers to questions.
class ScriptedParamsView : public ProbeParamsView {
public:
    // Returns the text a test typed for the field, or else the edited record's current value as
    // the editor formats it, so untouched fields read back unchanged; this fallback needs editor
    // to be set first.
    std::string enteredText(ParamField f) const override {
        auto it = typed.find(f);
        return it != typed.end() ? it->second : paramFieldText(editor->edited(), f);
    }
    // Drops all typed texts once the editor redisplays its copies; otherwise old typed texts would
    // keep overriding the values the editor has just loaded.
    void refresh() override { typed.clear(); }
    // Keeps every page the editor switches to, so a test can check which page was opened for a
    // refused field or a question.
    void showPage(ParamPage page) override { pages.push_back(page); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    // Records each question and gives the same scripted answer to all of them; tests set answer to
    // false to play Cancel.
    bool confirm(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    void setStoreEnabled(bool enabled) override { storeEnabled = enabled; }

    // Set by the fixture after the editor is built; enteredText reads through it for every field
    // that was not typed.
    ProbeParamsEditor* editor = nullptr;
    // Texts keyed by field, as if the user had typed them; a test erases an entry to go back to
    // the record's own value.
    std::map<ParamField, std::string> typed;
    std::vector<std::string> messages, questions;
    std::vector<ParamPage> pages;
    // Returned by confirm for every question; the default true accepts each one.
    bool answer = true;
    // Holds the last value the editor passed to setStoreEnabled; it starts true, so a false value
    // shows the editor turned storing off.
    bool storeEnabled = true;
};

// The operation window with a real event loop and no display.
class LoopOperationView : public ProbeOperationView {
public:
    void setCaption(const std::string& text) override { caption = text; }
    void setProgress(int) override {}
    // Runs a nested Qt event loop until closeWindow quits it, so the operation really runs while
    // the caller waits. closedWith is cleared first so a result from an earlier operation is never
    // returned again.
    ModalResult showModal() override {
        closedWith = ModalResult::mrNone;
        m_loop.exec();
        return closedWith;
    }
    // Stores the result before quitting the loop, so showModal returns it once exec comes back.
    void closeWindow(ModalResult result) override {
        closedWith = result;
        m_loop.quit();
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    std::string caption;
    std::vector<std::string> messages;
    ModalResult closedWith = ModalResult::mrNone;

private:
    QEventLoop m_loop;
};

// Applies one text to the record and returns the ParamValueError message, or an empty string if
// the text is accepted. Before a refusal is returned, it compares a copy taken before the call
// with one taken after, so a refused value must leave the record exactly as it was. An accepted
// value does change p, and later checks depend on that.
std::string refusal(TProbeParams& p, ParamField f, const std::string& text,
                    const ChannelSpans& spans = {}) {
    TProbeParams before("before"), after("after");
    before.Assign(p);
    try {
        applyParamField(p, f, text, spans);
    } catch (const ParamValueError& e) {
        after.Assign(p);
        EXPECT_TRUE(after.IsSameAs(before)) << "a refused value changed the record";
        return e.what();
    }
    return {};
}

// Builds the message the editor gives for text that does not parse as a number for the named
// field.
std::string notNumber(const char* name) {
    return std::string("The value you have entered for ") + name + " is not a valid number.";
}
// Builds the range message; lo and hi are written as the editor formats them, for example "1e-06"
// and not "0.000001".
std::string outOfRange(const char* name, const char* lo, const char* hi) {
    return std::string("The value you have entered for ") + name +
           " is not in the allowable range of " + lo + " to " + hi + ".";
}

// Each case is one field, one text and the exact message expected for it.
TEST(ParamFields, BadValuesAreRefusedWithTheirMessage) {
    struct Case {
        ParamField field;
        const char* text;
        std::string message;
    };
    using F = ParamField;
    // Some inputs get the "not a valid number" message rather than the range message. A fraction
    // such as "1.5" in a whole-number field does, and so do an empty text and a Log Rate of "0".
    // Baud rate, feature type and crossover mode list the texts they accept.
    const Case cases[] = {
        {F::Transmission, "abc", notNumber("Transmission Factor")},
        {F::Transmission, "0", outOfRange("Transmission Factor", "0.0001", "1")},
        {F::Transmission, "1.0001", outOfRange("Transmission Factor", "0.0001", "1")},
        {F::CurrentOffset, "2e-4", outOfRange("Current Offset", "-0.0001", "0.0001")},
        {F::CurrentOffset2, "-2e-4", outOfRange("Ch. 2 Current Offset", "-0.0001", "0.0001")},
        {F::ModbusAddress, "0", outOfRange("Modbus Device Address", "1", "255")},
        {F::ModbusAddress, "256", outOfRange("Modbus Device Address", "1", "255")},
        {F::ModbusAddress, "1.5", notNumber("Modbus Device Address")},
        {F::Emissivity, "0", outOfRange("Emissivity", "1e-06", "1")},
        {F::Emissivity, "1.01", outOfRange("Emissivity", "1e-06", "1")},
        {F::Emissivity, "", notNumber("Emissivity")},
        {F::AverageDepth, "0", outOfRange("Single Point Average Depth", "1", "1000")},
        {F::AverageDepth, "1001", outOfRange("Single Point Average Depth", "1", "1000")},
        {F::IgnoreBefore, "65536", outOfRange("Ignore data points before", "0", "65535")},
        {F::IgnoreBefore, "-1", outOfRange("Ignore data points before", "0", "65535")},
        {F::IgnoreAfter, "128", outOfRange("Ignore data points after", "0", "127")},
        {F::CountCap, "65535", outOfRange("Reject features wider than ...", "0", "65534")},
        {F::VarNPoints, "0", outOfRange("Calculate Stats Over ...", "1", "65535")},
        {F::PeakHoldTime, "86401", outOfRange("peak invalidation time", "0", "86400")},
        {F::WatchdogTimeout, "0.1", outOfRange("Analog Watchdog Timeout", "0.2", "25.5")},
        {F::WatchdogTimeout, "26", outOfRange("Analog Watchdog Timeout", "0.2", "25.5")},
        {F::AnalogMax, "10.5", outOfRange("Maximum Volts", "0", "10")},
        {F::AnalogMin, "-1", outOfRange("Minimum Volts", "0", "10")},
        {F::UserRate, "fast", notNumber("Log Rate")},
        {F::UserRate, "0", notNumber("Log Rate")},
        {F::UserRate, "99999", outOfRange("Log Rate", "0.001", "1000")},
        {F::BaudRate, "1234",
         "The value you have entered for Baud Rate is not one of 1200, 2400, 4800, 9600, 19200, "
         "38400, 57600, 115200 or 230400."},
        {F::CalFactor2, "0", outOfRange("Ch. 2 Calibration Factor", "1e-06", "1e+06")},
        {F::Transmission2, "1.5", outOfRange("Ch. 2 Transmission Factor", "0.0001", "1")},
        {F::Transmission2, "x", notNumber("Ch. 2 Transmission Factor")},
        {F::PeakTrigger1, "hot", notNumber("Leading Edge Threshold")},
        {F::PeakTrigger2, "-300", outOfRange("Trailing Edge Threshold", "-273.15", "10000")},
        {F::PeakDecayDest, "1e40", outOfRange("Output After Invalidation", "-273.15", "10000")},
        {F::PeakQual, "", notNumber("Qualifier Temperature")},
        {F::PeakType, "Spikes",
         "The value you have entered for Feature Type is not one of \"Peaks\", \"Valleys\", "
         "\"Rising Plateaus\", \"Falling Plateaus\" or \"None\"."},
        {F::CrossTemp, "warm", notNumber("Crossover Threshold")},
        {F::CurrentFloor, "-1e-9", outOfRange("Minimum Channel 1 Current", "0", "1")},
        {F::DwlqLossMin, "0", outOfRange("DWL Qualification Loss Min", "0.001", "2")},
        {F::DwlqLossMax, "2.5", outOfRange("DWL Qualification Loss Max", "0.001", "2")},
        {F::DwlqLossSd, "0.00001", outOfRange("Max Loss Std. Dev.", "0.0001", "1000")},
        {F::DwlqSdPoints, "65", outOfRange("DWL SD Buffer Length", "1", "64")},
        {F::DwlqSdPoints, "1.5", notNumber("DWL SD Buffer Length")},
        {F::DwlqHoldSecs, "86401", outOfRange("DWL Hold Timeout", "0", "86400")},
        {F::SwlXoWindow, "101", outOfRange("Crossover Window", "0", "100")},
        {F::SwlXoMode, "Blend",
         "The value you have entered for Crossover Mode is not one of \"Mix\" or \"Step\"."},
    };
    // Each case gets a fresh default record, so a limit never depends on what an earlier case
    // changed; the caption and text label any case that fails.
    for (const Case& c : cases) {
        TProbeParams p("t");
        EXPECT_EQ(refusal(p, c.field, c.text), c.message)
            << paramFieldInfo(c.field).caption << " = \"" << c.text << "\"";
    }
}

// Each step keeps the flags set by the steps before it. For example, the 0x40 service flag is
// checked while the current output is still chosen.
TEST(ParamFields, LimitsThatDependOnTheProbe) {
    TProbeParams p("t");
    // A dual-wavelength probe's emissivity is a slope up to 100.
    p.FdwlMode = true;
    EXPECT_EQ(refusal(p, ParamField::Emissivity, "50"), "");
    EXPECT_EQ(refusal(p, ParamField::Emissivity, "101"), outOfRange("Emissivity", "1e-06", "100"));
    // Newer firmware allows 511 trailing points.
    p.version = 128;
    p.SetAppVersion({3, 0, 0, 26});
    EXPECT_EQ(refusal(p, ParamField::IgnoreAfter, "511"), "");
    EXPECT_EQ(refusal(p, ParamField::IgnoreAfter, "512"),
              outOfRange("Ignore data points after", "0", "511"));
    // Current output: 0..20 mA and the message names currents.
    p.FanalogCurrent = true;
    // With current output chosen, the range becomes 0 to 20 and the caption becomes "Maximum
    // Current".
    EXPECT_EQ(refusal(p, ParamField::AnalogMax, "20"), "");
    EXPECT_EQ(refusal(p, ParamField::AnalogMax, "21"), outOfRange("Maximum Current", "0", "20"));
    // Service flag 6 sends the ambient to the output: no table limits.
    p.FDebugFlags1 = 0x40;
    EXPECT_EQ(refusal(p, ParamField::AnalogMax, "21"), "");
    // An enabled watchdog may not be shorter than the rate needs: 1/s needs 1.3 s.
    p.FAnalogWatchdogEnabled = true;
    p.SetUserRate(1);
    // At one reading a second the least watchdog is 1.3 s, so "1.2" is refused. "1.3" is stored as
    // 13, because the timeout is kept in tenths of a second.
    EXPECT_NE(refusal(p, ParamField::WatchdogTimeout, "1.2").find("is not appropriate"),
              std::string::npos);
    EXPECT_EQ(refusal(p, ParamField::WatchdogTimeout, "1.3"), "");
    EXPECT_EQ(p.FAnalogWatchdogTimeout, 13);
    // At 0.04 readings a second no watchdog up to 25.5 s is long enough, so any value is refused
    // with a fixed message.
    p.SetUserRate(0.04);
    EXPECT_EQ(refusal(p, ParamField::WatchdogTimeout, "25"),
              "No safe watchdog interval exists for this user rate");
}

// The qualification limits depend on other fields in the record and on the channel spans passed
// in, so each refusal gets the same spans.
TEST(ParamFields, QualificationLimitsFollowTheirSwitchesAndChannel) {
    TProbeParams p("t");
    // Channel 2's span is given high first ({3000, 800}), but the message below reports it as 800
    // to 3000, so the limits are put in order before they are checked.
    const ChannelSpans spans{{500, 2500}, {3000, 800}};
    auto refused = [&](ParamField f, const char* text) { return refusal(p, f, text, spans); };
    // The SWL limits lie within the table of the channel chosen under "As measured by".
    applyParamField(p, ParamField::DwlqSwlChannel, "Channel 1");
    EXPECT_EQ(refused(ParamField::DwlqSwlLow, "600"), "");
    EXPECT_EQ(refused(ParamField::DwlqSwlHigh, "2600"),
              outOfRange("DWL Qualification SWL Max", "500", "2500"));
    // The choice is matched without regard to case: "channel 2" picks the second channel and
    // clears Dwlq_swl_qual_ch1.
    applyParamField(p, ParamField::DwlqSwlChannel, "channel 2");
    EXPECT_FALSE(p.Dwlq_swl_qual_ch1);
    EXPECT_EQ(refused(ParamField::DwlqSwlLow, "600"),
              outOfRange("DWL Qualification SWL Min", "800", "3000"));
    // The hold timeout is at least 1 s only while it is enabled; the constant output is
    // limited only when it is chosen.
    EXPECT_EQ(refused(ParamField::DwlqHoldSecs, "0"), "");
    p.Dwlq_timeout_enabled = true;
    EXPECT_EQ(refused(ParamField::DwlqHoldSecs, "0"), outOfRange("DWL Hold Timeout", "1", "86400"));
    // The decay destination has no range until "Constant" is chosen; then it must lie between 0
    // and 9999.
    EXPECT_EQ(refused(ParamField::DwlqDecayDest, "-10"), "");
    applyParamField(p, ParamField::DwlqDecayTo, "Constant");
    EXPECT_TRUE(p.Dwlq_decay_to_const);
    EXPECT_EQ(refused(ParamField::DwlqDecayDest, "10000"),
              outOfRange("DWL Hold Timeout Value", "0", "9999"));
    // The user enters a standard deviation; the probe keeps its square.
    applyParamField(p, ParamField::DwlqLossSd, "0.5");
    EXPECT_FLOAT_EQ(p.Dwlq_var_max, 0.25f);
    EXPECT_EQ(paramFieldText(p, ParamField::DwlqLossSd), formatNumber(0.5));
}

TEST(ParamFields, EveryChoiceReadsBackAsChosen) {
    // Every field with a list of choices is tested on a fresh record per choice. Each choice must
    // read back as the same text, so the mapping from choices to flags has no choice that reads
    // back as a different one.
    for (const ParamFieldInfo& info : paramFields()) {
        for (const std::string& choice : paramFieldChoices(info.field)) {
            TProbeParams p("t");
            applyParamField(p, info.field, choice);
            EXPECT_EQ(paramFieldText(p, info.field), choice) << info.caption;
        }
    }
    TProbeParams p("t");
    // Some choices set more than one member. The automatic emissivity mode sets FDwlEmiss and
    // FAutoEmiss, and "Channel 2" sets one range flag and clears the other. "Falling Plateaus"
    // gives code 3.
    applyParamField(p, ParamField::DwlEmissivityMode, "Calculate Emissivity Automatically");
    EXPECT_TRUE(p.FDwlEmiss && p.FAutoEmiss);
    applyParamField(p, ParamField::RangeSelect, "Channel 2");
    EXPECT_TRUE(!p.FrangeOnDiode1 && p.FrangeOnDiode2);
    applyParamField(p, ParamField::PeakType, "Falling Plateaus");
    EXPECT_EQ(p.FPeakTypeCode, 3);
}

TEST(ParamFields, ChannelTwoFieldsAndPagesFollowTheProbe) {
    // A dual-head probe keeps channel 2 in the record's own channel-2 fields.
    TProbeParams dual("d");
    // For a dual-head record, channel 2 values go into the record's own Fradiance2 and
    // FcalFactor2. The Channel 2 and Crossover pages are shown, but not the dual-wavelength page.
    dual.FdualHead = true;
    applyParamField(dual, ParamField::Transmission2, "0.8");
    applyParamField(dual, ParamField::CalFactor2, "1.25");
    EXPECT_DOUBLE_EQ(dual.Fradiance2, 0.8);
    EXPECT_DOUBLE_EQ(dual.FcalFactor2, 1.25);
    EXPECT_TRUE(pageShown(dual, ParamPage::Channel2));
    EXPECT_TRUE(pageShown(dual, ParamPage::Crossover));
    EXPECT_FALSE(pageShown(dual, ParamPage::DualWavelength));

    // A V9 probe with its second head enabled keeps it in the second-head record.
    TProbeParams v9("v"), src("s");
    // The V9 record is built by Assign from a source with the V9 and second-head settings, so that
    // Z_Params exists as it does for a probe record.
    src.Setv9Probe(true);
    src.SetBB_Z_Enabled(true);
    v9.Assign(src);
    // Channel 2 fields of a V9 record go to Z_Params, and Fradiance2 keeps its default 1.0.
    // IsSameAs must therefore compare the second-head record too, or this change would not count
    // as a change.
    applyParamField(v9, ParamField::Transmission2, "0.6");
    applyParamField(v9, ParamField::CurrentOffset2, "5e-5");
    EXPECT_DOUBLE_EQ(v9.Z_Params->Fradiance, 0.6);
    EXPECT_DOUBLE_EQ(v9.Z_Params->FcurrentOffset, 5e-5);
    EXPECT_DOUBLE_EQ(v9.Fradiance2, 1.0);
    EXPECT_EQ(paramFieldText(v9, ParamField::Transmission2), formatNumber(0.6));
    EXPECT_FALSE(v9.IsSameAs(src)) << "the change shows as a change of the record";

    TProbeParams swl("s");
    // A default record shows none of the four optional pages; setting Dwlq_supported brings up the
    // Qualification page.
    for (ParamPage page : {ParamPage::Channel2, ParamPage::DualWavelength, ParamPage::Qualification,
                           ParamPage::Crossover})
        EXPECT_FALSE(pageShown(swl, page)) << pageCaption(page);
    swl.Dwlq_supported = true;
    EXPECT_TRUE(pageShown(swl, ParamPage::Qualification));
    // Output selection switches only where the probe has the feature.
    size_t legout = 0;
    // Finds the switch by its member pointer rather than by its position, so the test does not
    // depend on the order of paramFlags.
    while (paramFlags()[legout].member != &TProbeParams::LegoutEnabled)
        ++legout;
    EXPECT_FALSE(flagShown(swl, legout));
    swl.LegoutSupported = true;
    EXPECT_TRUE(flagShown(swl, legout));
    // The photodiode switch moves service flag 4 with it.
    size_t diode = 0;
    while (paramFlags()[diode].member != &TProbeParams::FdisableDiodeCorrection)
        ++diode;
    // Starting from bit 0 alone, setting the diode-correction switch gives 0x11. Bit 4 is set and
    // bit 0 is kept, so the switch changes only its own service bit.
    swl.FDebugFlags1 = 0x01;
    setParamFlag(swl, diode, true);
    EXPECT_EQ(swl.FDebugFlags1, 0x11);
}

TEST(ParamFields, EmissivityAndDepthTakeANumberATableOrOff) {
    TProbeParams p("t");
    p.FMinTemp = 500;
    p.FMaxTemp = 2500;
    // A number turns emissivity on and is written as a table that gives 0.85 at any temperature;
    // the lookup at 1200 lies between FMinTemp and FMaxTemp.
    applyParamField(p, ParamField::Emissivity, "0.85");
    EXPECT_TRUE(p.FenableEmissivity);
    EXPECT_DOUBLE_EQ(p.FemissivityTable->LookUp(1200), 0.85);
    EXPECT_EQ(paramFieldText(p, ParamField::Emissivity), "0.85");
    // The keywords are matched without regard to case. "OFF" reads back as "off", while "table" on
    // a table that has rows reads back as "TABLE".
    applyParamField(p, ParamField::Emissivity, "OFF");
    EXPECT_FALSE(p.FenableEmissivity);
    EXPECT_EQ(paramFieldText(p, ParamField::Emissivity), "off");
    p.FemissivityTable->assignRows({{600, 0.5, 0}, {1800, 0.9, 0}});
    applyParamField(p, ParamField::Emissivity, "table");
    EXPECT_TRUE(p.FenableEmissivity);
    EXPECT_EQ(paramFieldText(p, ParamField::Emissivity), "TABLE");

    TProbeParams empty("t");
    // "TABLE" is refused for averaging while the averaging table has no rows. Averaging depths are
    // whole numbers, so "2.5" gets the "not a number" message.
    EXPECT_NE(refusal(empty, ParamField::AverageDepth, "TABLE").find("averaging table is empty"),
              std::string::npos);
    applyParamField(empty, ParamField::AverageDepth, "25");
    EXPECT_EQ(paramFieldText(empty, ParamField::AverageDepth), "25");
    EXPECT_EQ(refusal(empty, ParamField::AverageDepth, "2.5"),
              notNumber("Single Point Average Depth"));
}

// Looks up a switch by its visible caption. If none matches, it records a failure and returns 0,
// so the test still runs, using the first switch.
size_t flagIndex(const char* caption) {
    const auto& flags = paramFlags();
    for (size_t i = 0; i < flags.size(); ++i)
        if (std::string(flags[i].caption) == caption) return i;
    ADD_FAILURE() << "no switch " << caption;
    return 0;
}

// A V9 record with its second head enabled, as the probe thread hands it out.
void makeSecondHeadProbe(TProbeParams& v9) {
    // Assign copies the V9 and second-head settings, so the record has a second-head record, as it
    // does when a probe thread hands one out.
    TProbeParams src("s");
    src.Setv9Probe(true);
    src.SetBB_Z_Enabled(true);
    v9.Assign(src);
}

// A V9 probe's second head has its own emissivity, averaging and tables; a dual-head probe's
// channel 2 has none of these fields, and its tables stay the record's channel-2 tables.
TEST(ParamFields, SecondHeadHasItsOwnEmissivityAveragingAndTables) {
    TProbeParams v9("v");
    makeSecondHeadProbe(v9);
    // Refers to the second-head record, so checks can tell its members from the main head's.
    TProbeParams& z = *v9.Z_Params;
    EXPECT_TRUE(paramFieldShown(v9, ParamField::Emissivity2));
    EXPECT_TRUE(paramFieldShown(v9, ParamField::AverageDepth2));
    applyParamField(v9, ParamField::Emissivity2, "0.8");
    applyParamField(v9, ParamField::AverageDepth2, "OFF");
    EXPECT_TRUE(z.FenableEmissivity);
    EXPECT_DOUBLE_EQ(z.FemissivityTable->LookUp(1000), 0.8);
    EXPECT_FALSE(z.FenableVDepth);
    EXPECT_EQ(paramFieldText(v9, ParamField::Emissivity2), "0.8");
    // Second-head averaging reads "OFF" in capitals, while main-head emissivity reads "off", so
    // the two fields format the off state differently.
    EXPECT_EQ(paramFieldText(v9, ParamField::AverageDepth2), "OFF");
    // The second-head change leaves the main head's emissivity at its default, which reads as "1".
    EXPECT_EQ(paramFieldText(v9, ParamField::Emissivity), "1") << "the main head keeps its own";
    EXPECT_EQ(refusal(v9, ParamField::Emissivity2, "1.5"),
              outOfRange("Ch. 2 Emissivity", "1e-06", "1"));
    EXPECT_NE(refusal(v9, ParamField::AverageDepth2, "TABLE").find("averaging table is empty"),
              std::string::npos);
    using Row = std::pair<ParamTable, const params::TLookupTable*>;
    // paramTable must give the second head's own table objects, not copies, so the check compares
    // addresses.
    for (auto [t, table] : {Row{ParamTable::Emissivity2, z.FemissivityTable.get()},
                            Row{ParamTable::Fit2, z.FfitTable.get()},
                            Row{ParamTable::Depth2, z.FvdepthTable.get()}}) {
        EXPECT_EQ(&paramTable(v9, t), table) << tableCaption(t);
        EXPECT_TRUE(tableShown(v9, t)) << tableCaption(t);
    }
    // The transfer-table switch for channel 2 clears FenableFit only in the second-head record.
    const size_t fit2 = flagIndex("Ch. 2 Transfer Table In Use");
    EXPECT_TRUE(flagShown(v9, fit2));
    setParamFlag(v9, fit2, false);
    EXPECT_FALSE(z.FenableFit);
    EXPECT_TRUE(v9.FenableFit);

    // A dual-head record has no second-head emissivity field, no channel 2 transfer switch and no
    // Depth2 table. Its Fit2 table is the record's own FfitTable2.
    TProbeParams dual("d");
    dual.FdualHead = true;
    EXPECT_FALSE(paramFieldShown(dual, ParamField::Emissivity2));
    EXPECT_FALSE(flagShown(dual, fit2));
    EXPECT_FALSE(tableShown(dual, ParamTable::Depth2));
    EXPECT_EQ(&paramTable(dual, ParamTable::Fit2), dual.FfitTable2.get());
}

// Numbers are the shortest text the probe stores as the same value, in the window and in a
// parameter file; the fields the record keeps in single precision read back to the same single.
TEST(ParamFields, NumbersReadBackToTheValueTheProbeStores) {
    // Sends a value through the Float48 format and back, so the fields hold exactly what the probe
    // would store.
    const auto fromProbe = [](double v) { return params::fromFloat48(params::toFloat48(v)); };
    TProbeParams p("p");
    p.FMinTemp = 600;
    p.FMaxTemp = 2000;
    p.Fradiance = fromProbe(0.95);
    p.FcurrentOffset = fromProbe(-2.5e-6);
    p.FemissivityTable->assignRows({{600, fromProbe(0.95), 0}, {2000, fromProbe(0.95), 0}});
    p.FuserRate = fromProbe(12.5);
    p.PeakQual = 1234.5f;
    // float(0.3 * 0.3) is the single-precision variance, which must read back as the deviation
    // "0.3".
    p.Dwlq_var_max = float(0.3 * 0.3);
    p.FAnalogWatchdogTimeout = 13;
    struct Case {
        ParamField field;
        const char* text;
    } const cases[] = {
        {ParamField::Transmission, "0.95"},   {ParamField::CurrentOffset, "-2.5e-6"},
        {ParamField::Emissivity, "0.95"},     {ParamField::UserRate, "12.5"},
        {ParamField::PeakQual, "1234.5"},     {ParamField::DwlqLossSd, "0.3"},
        {ParamField::WatchdogTimeout, "1.3"},
    };
    // Each text must be what the editor gives in its file form (the third argument true). Applied
    // to a copy of the record, that text must give the same text again.
    for (const Case& c : cases) {
        EXPECT_EQ(paramFieldText(p, c.field, true), c.text) << paramFieldKey(c.field);
        TProbeParams back("b");
        back.Assign(p);
        applyParamField(back, c.field, c.text);
        EXPECT_EQ(paramFieldText(back, c.field, true), c.text) << paramFieldKey(c.field);
    }
    // The parsed transmission turns into the same Float48 as 0.95 itself does.
    EXPECT_EQ(params::toFloat48(p.Fradiance), params::toFloat48(0.95));
    EXPECT_EQ(paramFieldText(p, ParamField::UserRate), "12.5") << "not rounded to 13";
    // A rate of 1/30 reads back as the fraction "1/30", not as a rounded decimal.
    p.FuserRate = 1.0 / 30;
    EXPECT_EQ(paramFieldText(p, ParamField::UserRate), "1/30");
}

// "Reset to Factory Defaults...": both heads of a V9 probe, nothing beyond the defaults.
TEST(ParamFields, FactoryDefaultsResetBothHeads) {
    TProbeParams v9("v");
    makeSecondHeadProbe(v9);
    // Sets the same non-default values on both heads, so the reset must reach each of them.
    for (TProbeParams* p : {&v9, v9.Z_Params.get()}) {
        p->Fradiance = 0.5;
        p->FenableEmissivity = p->FenableFit = p->FanalogMode = true;
        p->FsendTemp = false;
        p->FModbusAddr = 7;
    }
    // After the reset both heads have transmission 1.0, emissivity, fit and analog output off, and
    // sending on. The Modbus address stays 7, because the defaults do not include it.
    useFactoryDefaults(v9);
    for (const TProbeParams* p : {&v9, v9.Z_Params.get()}) {
        EXPECT_DOUBLE_EQ(p->Fradiance, 1.0);
        EXPECT_FALSE(p->FenableEmissivity || p->FenableFit || p->FanalogMode);
        EXPECT_TRUE(p->FsendTemp);
        EXPECT_EQ(p->FModbusAddr, 7);
    }
}

TEST(ParamTableRows, RowsAreCheckedCellByCell) {
    // An empty error text means the rows must be accepted.
    struct Case {
        TableKind kind;
        std::vector<TableRowText> rows;
        std::string error; // empty: accepted
    };
    // Row numbers start at 1, and temperatures and currents must strictly increase: an equal value
    // is refused as well as a smaller one. Depth must be a whole number from 1 to 1000. Voltage
    // output is 0 to 10 V and current output 0 to 20 mA, while the free kind has no limits.
    // EmissivitySlope accepts 1.2, which the plain kind refuses.
    const Case cases[] = {
        {TableKind::Emissivity, {{"500", "0.8"}, {"1500", "0.9"}}, ""},
        {TableKind::Emissivity,
         {{"500", "0.8"}, {"x", "0.9"}},
         "Row 2: Temperature (C) \"x\" is not a valid number."},
        {TableKind::Emissivity,
         {{"500", "1.2"}},
         "Row 1: Emissivity is not in the allowable range of 1e-06 to 1."},
        {TableKind::EmissivitySlope, {{"500", "1.2"}}, ""},
        {TableKind::Emissivity,
         {{"500", "0.8"}, {"500", "0.9"}},
         "Row 2: Temperature (C) must be larger than in the row before."},
        {TableKind::Depth, {{"500", "2.5"}}, "Row 1: Average Depth must be a whole number."},
        {TableKind::Depth,
         {{"500", "0"}},
         "Row 1: Average Depth is not in the allowable range of 1 to 1000."},
        {TableKind::Transfer,
         {{"500", "510"}, {"1000", ""}},
         "Row 2: Temperature Out (C) \"\" is not a valid number."},
        {TableKind::AnalogVoltage,
         {{"500", "0"}, {"1500", "10.5"}},
         "Row 2: Output (V) is not in the allowable range of 0 to 10."},
        {TableKind::AnalogCurrent, {{"500", "4"}, {"1500", "20"}}, ""},
        {TableKind::AnalogCurrent,
         {{"500", "-1"}},
         "Row 1: Output (mA) is not in the allowable range of 0 to 20."},
        {TableKind::AnalogFree, {{"500", "-5"}, {"1500", "50"}}, ""},
        {TableKind::CurrentEmissivity, {{"1e-9", "0.8"}, {"2e-6", "0.9"}}, ""},
        {TableKind::CurrentEmissivity,
         {{"2e-6", "0.8"}, {"1e-9", "0.9"}},
         "Row 2: Current (A) must be larger than in the row before."},
    };
    // Accepted rows must keep their count; any runtime_error is compared by its message.
    for (const Case& c : cases) {
        std::string error;
        try {
            const auto rows = parseTableRows(c.kind, c.rows);
            EXPECT_EQ(rows.size(), c.rows.size());
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(ParamTables, TitlesKindsAndWhichTablesAProbeHas) {
    TProbeParams p("COM3");
    // The title is the table caption followed by the record's name. With a serial number the name
    // follows the serial, and a probe name goes before the serial, which is then put in brackets.
    p.version = 128;
    EXPECT_EQ(tableTitle(p, ParamTable::AnalogVoltage), "Analog Voltage Table for Probe: COM3");
    EXPECT_EQ(tableTitle(p, ParamTable::IEmissivity2), "Ch.2 Emissivity(I) Table for Probe: COM3");
    TProbeParams named("on COM2");
    named.strings.serialNumber = "SN10002";
    EXPECT_EQ(tableTitle(named, ParamTable::Emissivity),
              "Emissivity Table for Probe: SN10002 on COM2");
    named.strings.probeName = "Ladle";
    EXPECT_EQ(tableTitle(named, ParamTable::Emissivity),
              "Emissivity Table for Probe: Ladle (SN10002) on COM2");
    EXPECT_EQ(paramTableKind(p, ParamTable::AnalogCurrent), TableKind::AnalogCurrent);
    // Bit 6 of the service flags changes the voltage table's kind to one with no limits.
    p.FDebugFlags1 = 0x40; // ambient to the analog output: no table limits
    EXPECT_EQ(paramTableKind(p, ParamTable::AnalogVoltage), TableKind::AnalogFree);
    EXPECT_TRUE(tableShown(p, ParamTable::AnalogVoltage));
    EXPECT_FALSE(tableShown(p, ParamTable::IEmissivity));
    EXPECT_FALSE(tableShown(p, ParamTable::Fit2));
    // At version 17 the emissivity-against-current table is shown; dual-wavelength mode then shows
    // each channel's own tables.
    p.version = 17; // a legacy probe stores emissivity against current
    EXPECT_TRUE(tableShown(p, ParamTable::IEmissivity));
    p.FdwlMode = true;
    for (ParamTable t : {ParamTable::Emissivity1, ParamTable::IEmissivity2, ParamTable::Fit2})
        EXPECT_TRUE(tableShown(p, t)) << tableCaption(t);
    // An early V9 firmware has no analog output.
    p.version = 128;
    p.Setv9Probe(true);
    p.SetAppVersion({9, 2, 3, 0});
    EXPECT_FALSE(tableShown(p, ParamTable::AnalogCurrent));
}

TEST(ParamDumpFile, NamedAfterTheSerialInsideTheFolder) {
    // A "/" is put between folder and name whether or not the folder ends in one. Each "/" in the
    // serial becomes "_", so "../x/y" gives ".._x_y", and ".." alone becomes "_".
    EXPECT_EQ(ProbeParamsEditor::dumpFileName("/opt/p", "A123", 1),
              "/opt/p/A123 EEPROM1 Image.bin");
    EXPECT_EQ(ProbeParamsEditor::dumpFileName("/opt/p/", "../x/y", 2),
              "/opt/p/.._x_y EEPROM2 Image.bin");
    EXPECT_EQ(ProbeParamsEditor::dumpFileName("/opt/p", "[NOT READ]", 1),
              "/opt/p/[NOT READ] EEPROM1 Image.bin");
    // The two placeholder serials give different file names, so a dump made under one never
    // overwrites a dump made under the other.
    EXPECT_NE(ProbeParamsEditor::dumpFileName("/d", "Not Supported", 1),
              ProbeParamsEditor::dumpFileName("/d", "[NOT READ]", 1));
    EXPECT_EQ(ProbeParamsEditor::dumpFileName("/d", "..", 1), "/d/_ EEPROM1 Image.bin");
}

// ---------------------------------------------------------------------------------------------
// Against a stand-in probe.

class ProbeParamsEditorTest : public probe::fixture::ProbeThreadTest {
protected:
    // The operation status is built on the looping view, so operations really wait in an event
    // loop.
    void SetUp() override {
        ProbeThreadTest::SetUp();
        operations = std::make_unique<TProbeOperationStatus>(opView, 15000);
    }
    // The editor is destroyed before the probe threads it reads, and the operation status it was
    // built with is destroyed last.
    void TearDown() override {
        editor.reset();
        ProbeThreadTest::TearDown();
        operations.reset();
    }
    // Starts the probe thread on the device's port and waits up to 20 s for it to run. The editor
    // gets a function that gives the first thread, or null once gone is set, so a test can make
    // the probe disappear.
    probe::TProbeComm& start(sim::TSimDevice& dev) {
        probe::TProbeComm& t = startThread("COM1", dev.portPath());
        EXPECT_TRUE(waitState(t, probe::csRunning, 20s)) << t.stateText();
        editor = std::make_unique<ProbeParamsEditor>(view, *operations, [this]() {
            return gone ? nullptr : static_cast<probe::TProbeCommBase*>(threads.Get(0));
        });
        // Without this, enteredText could not fall back to the edited record.
        view.editor = editor.get();
        return t;
    }
    // An EEPROM store makes the probe connect again. This waits up to 30 s for a second
    // connection, then for the running state.
    static bool restarted(probe::TProbeComm& t) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (t.probe_connect_count < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return t.probe_connect_count >= 2 && waitState(t, probe::csRunning, 30s);
    }

    LoopOperationView opView;
    std::unique_ptr<TProbeOperationStatus> operations;
    ScriptedParamsView view;
    std::unique_ptr<ProbeParamsEditor> editor;
    // Set by a test to make the editor's probe lookup return null.
    bool gone = false;
};

TEST_F(ProbeParamsEditorTest, EmissivityAndRateStoredInRamReachTheProbeAndItsStream) {
    sim::TSimDevice& dev = host.addProbe("swl");
    probe::TProbeComm& t = start(dev);
    view.typed[ParamField::Emissivity] = "0.5";
    view.typed[ParamField::UserRate] = "100";
    // commitFields copies the typed texts into the edited record; the field then counts as changed
    // until it is stored.
    EXPECT_TRUE(editor->commitFields());
    EXPECT_TRUE(editor->fieldChanged(ParamField::Emissivity));
    // The last message is streamed so that a failed store shows the reason the editor gave.
    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_EQ(opView.caption, "Applying parameters");
    EXPECT_EQ(view.messages.back(), "The parameters were stored in RAM.");
    EXPECT_FALSE(editor->fieldChanged(ParamField::Emissivity)) << "stored: no longer marked";

    EXPECT_DOUBLE_EQ(dev.params().userRate, 100);
    EXPECT_TRUE(dev.params().emissivityOn());
    ASSERT_FALSE(dev.params().emissivity.empty());
    EXPECT_DOUBLE_EQ(dev.params().emissivity.front().y, 0.5);
    // At 100 readings a second 60 arrive well within 3 s; at the old 10 they could not.
    const int64_t before = t.parser->app->packets();
    const auto start = std::chrono::steady_clock::now();
    while (t.parser->app->packets() - before < 60 && std::chrono::steady_clock::now() - start < 3s)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(t.parser->app->packets() - before, 60) << "the stream follows the new rate";
}

TEST_F(ProbeParamsEditorTest, ChannelTwoCrossoverAndPeakFieldsStoredInRamReachTheProbe) {
    sim::TSimDevice& dev = host.addProbe("dwl");
    // No commitFields call here: storeInRam takes the typed texts itself.
    start(dev);
    ASSERT_TRUE(pageShown(editor->stored(), ParamPage::Channel2));
    view.typed[ParamField::Transmission2] = "0.7";
    view.typed[ParamField::CurrentOffset2] = "2e-6";
    view.typed[ParamField::CrossTemp] = "750";
    view.typed[ParamField::PeakTrigger1] = "1300";
    view.typed[ParamField::PeakType] = "Valleys";
    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_FALSE(editor->fieldChanged(ParamField::Transmission2));
    const sim::TSimParams got = dev.params();
    EXPECT_DOUBLE_EQ(got.radiance2, 0.7);
    EXPECT_DOUBLE_EQ(got.currentOffset2, 2e-6);
    EXPECT_DOUBLE_EQ(got.crossTemp, 750);
    EXPECT_DOUBLE_EQ(got.peakTrigger1, 1300);
    // "Valleys" is stored on the device as feature code 1.
    EXPECT_EQ(got.peakType, 1);
}

// The second head's fields and tables reach that head, and the main head keeps its own.
TEST_F(ProbeParamsEditorTest, SecondHeadSettingsStoredInRamReachTheSecondHead) {
    sim::TSimDevice& dev = host.addProbe("dualhead");
    start(dev);
    // The probe thread's record for this device must have a second-head record, or the checks
    // below would test nothing.
    ASSERT_TRUE(secondHeadRecord(editor->stored()));
    view.typed[ParamField::Emissivity2] = "0.8";
    view.typed[ParamField::AverageDepth2] = "20";
    view.typed[ParamField::Transmission2] = "0.7";
    ASSERT_TRUE(editor->commitFields());
    // Setting rows on the Fit2 table marks only that table as changed; the main Fit table stays
    // unmarked.
    editor->setTableRows(ParamTable::Fit2, {{600, 610, 0}, {1800, 1790, 0}});
    EXPECT_TRUE(editor->tableChanged(ParamTable::Fit2));
    EXPECT_FALSE(editor->tableChanged(ParamTable::Fit));
    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());

    const sim::TSimParams head2 = dev.secondHeadParams(), head1 = dev.params();
    ASSERT_FALSE(head2.emissivity.empty());
    EXPECT_DOUBLE_EQ(head2.emissivity.front().y, 0.8);
    EXPECT_TRUE(head2.emissivityOn());
    ASSERT_FALSE(head2.vdepth.empty());
    EXPECT_DOUBLE_EQ(head2.vdepth.front().y, 20);
    ASSERT_EQ(head2.fit.size(), 2u);
    EXPECT_DOUBLE_EQ(head2.fit[1].y, 1790);
    EXPECT_DOUBLE_EQ(head2.radiance, 0.7);
    ASSERT_FALSE(head1.emissivity.empty());
    // NEAR rather than exact, since the main head's 0.95 went through the probe's number format.
    EXPECT_NEAR(head1.emissivity.front().y, 0.95, 1e-9) << "the main head is untouched";
    EXPECT_DOUBLE_EQ(head1.radiance, 1.0);

    // The window opened again shows what the second head now holds.
    ProbeParamsEditor again(view, *operations, [this] { return threads.Get(0); });
    EXPECT_EQ(paramFieldText(again.stored(), ParamField::Emissivity2), "0.8");
    EXPECT_EQ(paramFieldText(again.stored(), ParamField::AverageDepth2), "20");
}

TEST_F(ProbeParamsEditorTest, FactoryDefaultsAreShownAsChangesAndStoredOnlyOnStore) {
    sim::TSimDevice& dev = host.addProbe("swl");
    start(dev);
    ASSERT_EQ(paramFieldText(editor->stored(), ParamField::Emissivity), "0.95");
    // A cancelled reset asks once and changes nothing in the edited copy.
    view.answer = false;
    EXPECT_FALSE(editor->resetToDefaults());
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], factoryDefaultsQuestion);
    EXPECT_TRUE(editor->edited().IsSameAs(editor->stored())) << "cancelled: nothing changes";

    // A text typed before is taken first, and stays.
    view.typed[ParamField::PeakHoldTime] = "42";
    view.answer = true;
    ASSERT_TRUE(editor->resetToDefaults());
    EXPECT_EQ(paramFieldText(editor->edited(), ParamField::Emissivity), "off");
    EXPECT_TRUE(editor->fieldChanged(ParamField::Emissivity));
    EXPECT_TRUE(editor->fieldChanged(ParamField::PeakHoldTime));
    // The defaults change only the edited copy; the device changes only when the store runs.
    EXPECT_TRUE(dev.params().emissivityOn()) << "not stored yet";

    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_FALSE(dev.params().emissivityOn());
    EXPECT_FALSE(editor->fieldChanged(ParamField::Emissivity));
}

// "Apply to Graph/Log Data" is the program's switch: it is not in the probe's record copies,
// and reaches the probe thread (and from there the reading decoder) with a store.
TEST_F(ProbeParamsEditorTest, ApplyToGraphSwitchReachesTheProbeThreadOnStore) {
    sim::TSimDevice& dev = host.addProbe("dwl");
    probe::TProbeComm& t = start(dev);
    // The switch sits on the dual-wavelength page; the editor reads its first value from the probe
    // thread.
    const size_t apply = flagIndex("Apply to Graph/Log Data");
    EXPECT_EQ(paramFlags()[apply].page, ParamPage::DualWavelength);
    const bool was = t.Getapply_dwl_user_e();
    EXPECT_EQ(editor->flag(apply), was);
    editor->setFlag(apply, !was);
    EXPECT_TRUE(editor->flagChanged(apply));
    // setFlag changes only the window's copy; the thread's value moves only with the store.
    EXPECT_EQ(t.Getapply_dwl_user_e(), was) << "not before the store";
    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_EQ(t.Getapply_dwl_user_e(), !was);
    EXPECT_FALSE(editor->flagChanged(apply));
    // After revert the window shows the value now held by the thread, so the stored value is kept.
    editor->revert();
    EXPECT_EQ(editor->flag(apply), !was) << "kept in the window's copies";
}

TEST_F(ProbeParamsEditorTest, LegacyProbeTakesTheSingleEmissivity) {
    sim::TSimDevice& dev = host.addProbe("legacy");
    probe::TProbeComm& t = start(dev);
    view.typed[ParamField::Emissivity] = "0.5";
    ASSERT_TRUE(editor->storeInRam()) << (view.messages.empty() ? "" : view.messages.back());
    // It stores emissivity against current, which the store turns into the temperature table.
    EXPECT_EQ(paramFieldText(*t.snapshot()->params, ParamField::Emissivity), formatNumber(0.5));
    ASSERT_EQ(t.snapshot()->params->FIEmissivityTable->Count(), 1);
    EXPECT_DOUBLE_EQ(t.snapshot()->params->FIEmissivityTable->Get(0).Y, 0.5);
    // The legacy probe keeps the reciprocal.
    ASSERT_FALSE(dev.params().emissivity.empty());
    for (const auto& row : dev.params().emissivity)
        EXPECT_NEAR(row.y, 2.0, 1e-6);
}

TEST_F(ProbeParamsEditorTest, StoredInEepromAndReadBackAfterTheProbeRestarts) {
    sim::TSimDevice& dev = host.addProbe("swl");
    probe::TProbeComm& t = start(dev);
    view.typed[ParamField::ProbeName] = "Ladle 7";
    view.typed[ParamField::Transmission] = "0.75";
    // The EEPROM store runs as its own operation, and the probe restarts afterwards; the values
    // are checked only once it is running again.
    ASSERT_TRUE(editor->storeInEeprom()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_EQ(opView.caption, "Saving parameters");
    ASSERT_TRUE(restarted(t)) << t.stateText();
    EXPECT_DOUBLE_EQ(dev.params().radiance, 0.75);
    // The name and transmission come from the record read after the restart, so they show what the
    // EEPROM now holds.
    EXPECT_EQ(t.snapshot()->params->strings.probeName, "Ladle 7");
    EXPECT_DOUBLE_EQ(t.snapshot()->params->Fradiance, 0.75);
}

TEST_F(ProbeParamsEditorTest, RefusedFieldsAndAProbeThatWentAwayStoreNothing) {
    sim::TSimDevice& dev = host.addProbe("swl");
    start(dev);
    // The device's address before any step, checked again at the end to show that no attempt
    // reached it.
    const auto stored = dev.params().modbusAddr;

    // A new Modbus address brings up a question. Answering Cancel stops the store and switches to
    // the Modbus page.
    view.typed[ParamField::ModbusAddress] = "7";
    view.answer = false; // Cancel on the MODBUS question
    EXPECT_FALSE(editor->storeInRam());
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], modbusAddressQuestion);
    EXPECT_EQ(view.pages.back(), ParamPage::Modbus);

    // "Calculate" takes the rate as entered: 1 reading a second needs 1.3 s.
    view.typed[ParamField::UserRate] = "1";
    EXPECT_EQ(editor->safeWatchdogText(), formatNumber(1.3));
    view.typed[ParamField::UserRate] = "1/30";
    EXPECT_EQ(editor->safeWatchdogText(), "");
    EXPECT_EQ(view.messages.back(), "No safe watchdog interval exists for this user rate");
    view.typed.erase(ParamField::UserRate);

    // With the address set back and an unreadable stats count, storing to EEPROM is refused with
    // that field's message, and the Measurement page is opened.
    view.typed[ParamField::ModbusAddress] = "1";
    view.typed[ParamField::VarNPoints] = "many";
    EXPECT_FALSE(editor->storeInEeprom());
    EXPECT_EQ(view.messages.back(), notNumber("Calculate Stats Over ..."));
    EXPECT_EQ(view.pages.back(), ParamPage::Measurement);

    view.typed.erase(ParamField::VarNPoints);
    // After probesChanged the editor finds no probe and turns storing off. Both stores and the
    // dump then refuse with the fixed message and start no operation, so the caption stays empty.
    gone = true;
    editor->probesChanged();
    EXPECT_FALSE(view.storeEnabled);
    EXPECT_FALSE(editor->storeInRam());
    EXPECT_EQ(view.messages.back(), probeGoneMessage);
    EXPECT_FALSE(editor->dumpEeprom());
    EXPECT_EQ(opView.caption, "") << "no operation was started";
    EXPECT_EQ(dev.params().modbusAddr, stored);
}

TEST_F(ProbeParamsEditorTest, ParameterFileRoundTripsAndJunkIsRefusedWhole) {
    sim::TSimDevice& dev = host.addProbe("swl");
    start(dev);
    test::TempDir dir;
    view.typed[ParamField::Transmission] = "0.6";
    view.typed[ParamField::PeakHoldTime] = "42";
    // Toggles the first switch and sets a table, so the file must carry switches and tables as
    // well as fields.
    editor->setFlag(0, !editor->flag(0));
    editor->setTableRows(ParamTable::Depth, {{500, 10, 0}, {1500, 40, 0}});
    ASSERT_TRUE(editor->saveFile(dir.file("p.ini")));
    TProbeParams saved("s");
    saved.Assign(editor->edited());

    // revert returns the copy to the stored values, so a successful load is seen as bringing the
    // saved values back.
    editor->revert();
    EXPECT_FALSE(editor->edited().IsSameAs(saved));
    ASSERT_TRUE(editor->loadFile(dir.file("p.ini")));
    EXPECT_TRUE(editor->edited().IsSameAs(saved));

    // One bad value: the whole file is refused, naming it, and the copy stays as it was.
    std::ofstream(dir.file("bad.ini"), std::ios::app)
        << "[Parameters]\nTransmissionFactor=0.3\nModbusAddress=300\n";
    editor->revert();
    EXPECT_FALSE(editor->loadFile(dir.file("bad.ini")));
    EXPECT_EQ(view.messages.back(), "The parameter file " + dir.file("bad.ini") +
                                        " was not loaded.\n" +
                                        outOfRange("Modbus Device Address", "1", "255"));
    EXPECT_TRUE(editor->edited().IsSameAs(editor->stored()));

    // Files that are no parameter file, or a table whose row count is none: refused whole, with
    // the reason, and nothing taken.
    ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
    dir.write("huge.ini", "");
    // A 300 MB sparse file exceeds the 4.0 MB cap, so it is refused from its size alone.
    std::filesystem::resize_file(dir.file("huge.ini"), 300u << 20); // sparse: costs no disk
    // The row count must lie between 0 and 10000: 10001 and -2 are refused even though the first
    // file also holds a valid field.
    dir.write("rows.ini", "[Parameters]\nTransmissionFactor=0.3\n[Transfer Table]\nRows=10001\n"
                          "1=300 300\n");
    dir.write("negative.ini", "[Averaging Table]\nRows=-2\n");
    const std::pair<std::string, std::string> refused[] = {
        {"missing.ini", "Unable to read the parameter file " + dir.file("missing.ini") +
                            ".\nCannot open file " + dir.file("missing.ini") +
                            ": No such file or directory."},
        {"fifo.ini", "Unable to read the parameter file " + dir.file("fifo.ini") + ".\nThe file " +
                         dir.file("fifo.ini") + " is a FIFO, not a regular file."},
        {"huge.ini", "Unable to read the parameter file " + dir.file("huge.ini") + ".\nThe file " +
                         dir.file("huge.ini") + " is 300 MB; a parameter file is at most 4.0 MB."},
        {"rows.ini", "The parameter file " + dir.file("rows.ini") +
                         " was not loaded.\nTransfer Table: \"Rows=10001\" is not a row count "
                         "from 0 to 10000"},
        {"negative.ini", "The parameter file " + dir.file("negative.ini") +
                             " was not loaded.\nAveraging Table: \"Rows=-2\" is not a row count "
                             "from 0 to 10000"},
    };
    // Each refusal shows its own reason and leaves the edited copy equal to the stored record.
    for (const auto& [name, message] : refused) {
        EXPECT_FALSE(editor->loadFile(dir.file(name))) << name;
        EXPECT_EQ(view.messages.back(), message);
        EXPECT_TRUE(editor->edited().IsSameAs(editor->stored())) << name;
    }
}

TEST_F(ProbeParamsEditorTest, ParameterFileCarriesTheNewFieldsAndTablesExactly) {
    sim::TSimDevice& dev = host.addProbe("dwl");
    start(dev);
    test::TempDir dir;
    // Sets analog, channel 2 and current-emissivity tables together with fields of several kinds,
    // so each kind must pass through the file.
    editor->setTableRows(ParamTable::AnalogVoltage, {{500, 0, 0}, {2500, 10, 0}});
    editor->setTableRows(ParamTable::Fit2, {{600, 605, 0}, {1600, 1590, 0}});
    editor->setTableRows(ParamTable::IEmissivity1, {{1e-9, 0.7, 0}, {1e-6, 0.75, 0}});
    view.typed[ParamField::Transmission2] = "0.65";
    view.typed[ParamField::CrossTemp] = "812.5";
    view.typed[ParamField::DwlEmissivityMode] = "Use Fixed Emissivities";
    view.typed[ParamField::PeakQual] = "1234.5";
    view.typed[ParamField::SwlXoMode] = "Step";
    view.typed[ParamField::DwlqLossSd] = "0.3";
    ASSERT_TRUE(editor->saveFile(dir.file("p.ini")));
    TProbeParams saved("s");
    saved.Assign(editor->edited());

    editor->revert();
    ASSERT_FALSE(editor->edited().IsSameAs(saved));
    ASSERT_TRUE(editor->loadFile(dir.file("p.ini")))
        << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_TRUE(editor->edited().IsSameAs(saved));
    // The current-emissivity table is compared on its own, as well as through the whole record.
    EXPECT_TRUE(editor->edited().FIEmissivityTable1->IsSameAs(*saved.FIEmissivityTable1));
    // FLOAT_EQ: the variance is held in single precision.
    EXPECT_FLOAT_EQ(editor->edited().Dwlq_var_max, saved.Dwlq_var_max);
    // Written again, the file is the same text.
    ASSERT_TRUE(editor->saveFile(dir.file("again.ini")));
    auto text = [&](const char* name) {
        std::ifstream in(dir.file(name));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(text("again.ini"), text("p.ini"));
    EXPECT_NE(text("p.ini").find("[Analog Voltage Table]"), std::string::npos);
    EXPECT_NE(text("p.ini").find("CrossoverTemp=812.5"), std::string::npos);
}

TEST_F(ProbeParamsEditorTest, EepromDumpWritesTheProbesMemoryToItsFile) {
    sim::TSimDevice& dev = host.addProbe("swl");
    probe::TProbeComm& t = start(dev);
    // The dump goes to the program's folder under the probe's serial, and the file's bytes must
    // equal the device's first EEPROM.
    const auto path = editor->dumpEeprom();
    ASSERT_TRUE(path.has_value()) << (view.messages.empty() ? "" : view.messages.back());
    EXPECT_EQ(view.messages.back(), eepromDumpedMessage);
    EXPECT_EQ(*path,
              ProbeParamsEditor::dumpFileName(core::globals().exeDir, t.snapshot()->serial, 1));
    auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(bytes(*path), dev.eeprom(1));
    // This V9 probe has a second EEPROM.
    ASSERT_TRUE(editor->hasSecondEeprom());
    const auto second = editor->dumpEeprom(2);
    ASSERT_TRUE(second.has_value()) << view.messages.back();
    EXPECT_EQ(*second,
              ProbeParamsEditor::dumpFileName(core::globals().exeDir, t.snapshot()->serial, 2));
    EXPECT_EQ(bytes(*second), dev.eeprom(2));
    EXPECT_NE(dev.eeprom(1), dev.eeprom(2));
    // EEPROM 3 is refused, and the general message is followed by the reason.
    EXPECT_FALSE(editor->dumpEeprom(3));
    EXPECT_EQ(view.messages.back(),
              std::string(eepromNotDumpedMessage) + "\nThe probe has no EEPROM 3.");
}

TEST(ProbeSettingsTarget, RefusalsOfTheMainWindowItems) {
    // With an empty list or a null probe, each item gives its fixed refusal text.
    EXPECT_EQ(firstOnlineProbe(std::vector<probe::TProbeCommBase*>{}).refusal,
              "Unable to edit probe settings.  There are no probes present.");
    EXPECT_EQ(channelProbe(nullptr).refusal,
              "Unable to edit probe settings. The probe is not present.");

    // A link that never opens, so the thread makes no connection and its state is only what
    // changeState sets.
    class NoLink : public probe::TProbeLink {
    public:
        probe::TCommDrv* open(probe::TRcvDataCallback) override { return nullptr; }
        void close() override {}
        std::string displayName() const override { return "none"; }
    };
    // Builds a thread on the link that never opens and puts it directly into the given state.
    auto thread = [](probe::TCommStatusCode state) {
        auto t = std::make_unique<probe::TProbeCommBase>(
            "COM9", nullptr, 0, std::make_unique<NoLink>(), probe::ProbeEnvironment{});
        t->changeState(state);
        return t;
    };
    auto offline = thread(probe::csConnecting), online = thread(probe::csRunning);
    EXPECT_EQ(firstOnlineProbe({offline.get()}).refusal,
              "Unable to edit probe settings.  There are no probes currently online.");
    EXPECT_EQ(channelProbe(offline.get()).refusal,
              "Unable to edit probe settings. The selected probe is not currently online.");
    // The first online probe is chosen past an offline one, and a running probe gives an empty
    // refusal.
    EXPECT_EQ(firstOnlineProbe({offline.get(), online.get()}).probe, online.get());
    EXPECT_EQ(channelProbe(online.get()).refusal, "");
}

} // namespace
