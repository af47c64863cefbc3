// The questions of the main window: which flags and [Main] settings a ticked box changes.
#include <gtest/gtest.h>

#include <functional>

#include "app/questions.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;
using B = QuestionButton;

namespace {

// Answers every question with `reply` and every unit question with `unitChoice`, and records each
// Question so its text, buttons and box can be checked.
class TScriptedAsker : public QuestionAsker, public UnitAsker {
public:
    QuestionReply ask(const Question& q) override {
        asked.push_back(q);
        return reply;
    }
    // Keeps the unit the window would open on and counts how often units were asked.
    UnitChoice askUnits(bool fahrenheit) override {
        ++unitQuestions;
        preselected = fahrenheit;
        return unitChoice;
    }
    QuestionReply reply;
    std::vector<Question> asked;
    UnitChoice unitChoice;
    int unitQuestions = 0;
    bool preselected = false;
};

class QuestionsTest : public ::testing::Test {
protected:
    // The globals outlive each test, so the three flags the questions change are reset before
    // every test.
    void SetUp() override {
        core::globals().warnOnReboot = true;
        core::globals().dontAskAboutRateChange = false;
        core::globals().useFahrenheit = false;
    }
    std::string mainKey(const std::string& key) { return cfg.readString("Main", key, "<none>"); }

    test::TempDir dir;
    core::TConfig cfg{dir.str()};
    TScriptedAsker asker;
};

TEST_F(QuestionsTest, TickedBoxWritesEachQuestionsSetting) {
    struct Case {
        const char* what;
        // Each case wraps its question so the loop can run it against a fresh config and flag.
        std::function<QuestionReply(core::TConfig& store, bool& flag)> ask;
        std::string text;
        std::vector<B> buttons;
        std::vector<std::pair<std::string, std::string>> written; // [Main] key, value
        bool clearsWarnOnReboot;
    };
    const Case cases[] = {
        {"save and reboot",
         [&](core::TConfig& store, bool& f) { return askSaveNewDataWindow(asker, store, true, f); },
         "This will reboot the probe(s), and any unsaved data will be lost. Save new data and "
         "reboot probes?",
         {B::SaveAndContinue, B::ContinueWithoutSaving, B::Cancel},
         {{"WarnOnReboot", "0"}, {"confirmDataSave", "0"}},
         true},
        {"save first",
         [&](core::TConfig& store, bool& f) {
             // With false the save question has no reboot wording, and it never writes
             // WarnOnReboot.
             return askSaveNewDataWindow(asker, store, false, f);
         },
         "Save new data first?",
         {B::Yes, B::No, B::Cancel},
         {{"WarnOnReboot", "<none>"}, {"confirmDataSave", "0"}},
         false},
        {"stop",
         [&](core::TConfig& store, bool& f) { return askStopAcquisitionWindow(asker, store, f); },
         "This operation requires the acquisition to stop. OK to stop now?",
         {B::Yes, B::No, B::Cancel},
         {{"confirmStopProbe", "0"}},
         false},
        {"disconnect",
         [&](core::TConfig& store, bool& f) { return askDisconnectWindow(asker, store, f); },
         "This action will terminate all active connections. Do you want to disconnect all "
         "probes?",
         {B::Yes, B::No, B::Cancel},
         {{"confirmDisconnect", "0"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case keeps keys written by one case out of the next. warnOnReboot is
        // reset for the same reason, since one case clears it.
        test::TempDir fresh;
        core::TConfig caseCfg(fresh.str());
        auto key = [&](const std::string& k) { return caseCfg.readString("Main", k, "<none>"); };
        core::globals().warnOnReboot = true;
        asker.asked.clear();

        // Unticked: the answer comes back and nothing is written.
        bool flag = true;
        // A reply is the pressed button plus whether the box was ticked.
        asker.reply = {B::No, false};
        EXPECT_EQ(c.ask(caseCfg, flag).button, B::No);
        EXPECT_TRUE(flag);
        // With the box unticked, no [Main] key the case lists is written, and the caller's flag
        // stays true.
        for (const auto& [k, value] : c.written)
            EXPECT_EQ(key(k), "<none>") << k;
        ASSERT_EQ(asker.asked.size(), 1u);
        EXPECT_EQ(asker.asked[0].text, c.text);
        EXPECT_EQ(asker.asked[0].buttons, c.buttons);
        EXPECT_EQ(asker.asked[0].boxText, "Don't show me this warning anymore");

        // Ticked, whatever the button: the flag goes and the setting is kept.
        asker.reply = {B::Cancel, true};
        EXPECT_EQ(c.ask(caseCfg, flag).button, B::Cancel);
        EXPECT_FALSE(flag);
        for (const auto& [k, value] : c.written)
            EXPECT_EQ(key(k), value) << k;
        // Of the four cases only save-and-reboot also clears the process-wide reboot warning.
        EXPECT_EQ(core::globals().warnOnReboot.load(), !c.clearsWarnOnReboot);
    }
}

// The reboot question clears the warning in memory only: no WarnOnReboot key is written, and
// Cancel is offered but disabled.
TEST_F(QuestionsTest, RebootQuestionClearsTheWarningForThisRunOnly) {
    asker.reply = {B::Yes, true};
    EXPECT_EQ(askRebootProbesWindow(asker).button, B::Yes);
    EXPECT_FALSE(core::globals().warnOnReboot);
    EXPECT_EQ(mainKey("WarnOnReboot"), "<none>");
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0].text, "This will reboot the probe(s).  Continue?");
    EXPECT_EQ(asker.asked[0].disabled, std::vector<B>{B::Cancel});
}

TEST_F(QuestionsTest, RateChangeQuestionTextAndItsOwnBox) {
    // With both flags true the text gains the log-rate line naming "1/10" and the note on integer
    // rates. With both false only the opening and closing sentences remain.
    EXPECT_EQ(rateChangeText(true, "1/10", true),
              "Pyrolog will apply the following changes to the probe(s) in order to collect "
              "data:\n\nThe Log Rate of all probes will be set to 1/10.\n(A probe's rate may "
              "differ from the main graph rate if both rates are integers and the main rate is an "
              "integer multiple of the probe's rate.)\n\nThis change is not permanent, to make "
              "permanent save settings to probe.");
    EXPECT_EQ(rateChangeText(false, "10", false),
              "Pyrolog will apply the following changes to the probe(s) in order to collect "
              "data:\n\nThis change is not permanent, to make permanent save settings to probe.");

    // A ticked box sets the global, writes DontAskAboutRateChange=1, and a newly opened config
    // reads it back as set.
    asker.reply = {B::Ok, true};
    EXPECT_EQ(askRateChangeWindow(asker, cfg, true, "10", false).button, B::Ok);
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0].caption, "Confirm Rate Change");
    EXPECT_EQ(asker.asked[0].boxText, "Do not show this warning again");
    EXPECT_TRUE(core::globals().dontAskAboutRateChange);
    EXPECT_EQ(mainKey("DontAskAboutRateChange"), "1");
    EXPECT_TRUE(core::TConfig(dir.str()).dontAskAboutRateChange());
}

TEST_F(QuestionsTest, UnitsAreAskedUntilTheBoxIsTicked) {
    // The stored unit is Fahrenheit, so the window opens preselected on it. The reply picks
    // Celsius without ticking, so the result is false and AskUnits stays "1".
    cfg.writeBool("Main", "Fahrenheit", true);
    asker.unitChoice = {false, false};
    EXPECT_FALSE(chooseUnits(asker, cfg));
    EXPECT_TRUE(asker.preselected) << "the window opens on the stored unit";
    EXPECT_EQ(mainKey("AskUnits"), "1");

    // Ticking the box with Fahrenheit returns true, sets the global and writes AskUnits=0. That
    // makes two unit questions so far.
    asker.unitChoice = {true, true};
    EXPECT_TRUE(chooseUnits(asker, cfg));
    EXPECT_TRUE(core::globals().useFahrenheit);
    EXPECT_EQ(mainKey("AskUnits"), "0");
    EXPECT_EQ(asker.unitQuestions, 2);

    // Not asked any more: the stored unit is taken.
    cfg.writeBool("Main", "Fahrenheit", false);
    // With AskUnits at 0 nothing is asked and the stored Celsius is returned, not the last answer.
    EXPECT_FALSE(chooseUnits(asker, cfg));
    EXPECT_EQ(asker.unitQuestions, 2);
}

} // namespace
