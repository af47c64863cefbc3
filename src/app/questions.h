#pragma once
// The confirmation window shared by every question of the main window, with its box "Don't show
// me this warning anymore" and the [Main] setting each question keeps; and "Unit Selection".

#include <string>
#include <vector>

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

inline constexpr const char* dontShowAgainText = "Don't show me this warning anymore";

enum class QuestionButton { Yes, No, Cancel, Ok, SaveAndContinue, ContinueWithoutSaving };

struct Question {
    std::string caption; // empty: the application title
    std::string text;
    std::vector<QuestionButton> buttons;  // in the order shown
    std::vector<QuestionButton> disabled; // shown, but not to be pressed
    std::string boxText = dontShowAgainText;
};

struct QuestionReply {
    QuestionButton button = QuestionButton::Cancel; // closing the window counts as Cancel
    bool dontShowAgain = false;
};

// The window; the widget implements it, tests and the window-less logic script it.
class QuestionAsker {
public:
    virtual ~QuestionAsker() = default;
    virtual QuestionReply ask(const Question& question) = 0;
};

// Asks and, when the box was ticked, writes [Main] settingKey = tickedValue (nothing for an empty
// key). The box counts whichever button was pressed.
QuestionReply askQuestion(QuestionAsker& asker, core::TConfig& cfg, const Question& question,
                          const std::string& settingKey, int tickedValue = 0);

// The questions of the main window. Each applies its box: the flags it names are cleared and
// their settings written as the program keeps them.
//
// Saving new data before going on; with reboot the three-way form. Ticked: confirmDataSave is
// cleared and [Main] confirmDataSave=0 written; with reboot also warnOnReboot and WarnOnReboot=0.
QuestionReply askSaveNewDataWindow(QuestionAsker& asker, core::TConfig& cfg, bool reboot,
                                   bool& confirmDataSave);
// "This will reboot the probe(s).  Continue?" Ticked: warnOnReboot off for this run only.
QuestionReply askRebootProbesWindow(QuestionAsker& asker);
// Ticked: confirmStopProbe cleared, [Main] confirmStopProbe=0.
QuestionReply askStopAcquisitionWindow(QuestionAsker& asker, core::TConfig& cfg,
                                       bool& confirmStopProbe);
// Options/Connection... Ticked: confirmDisconnect cleared, [Main] confirmDisconnect=0.
QuestionReply askDisconnectWindow(QuestionAsker& asker, core::TConfig& cfg,
                                  bool& confirmDisconnect);
// "Confirm Rate Change", before probe rates follow the graph rate. Ticked:
// dontAskAboutRateChange set, [Main] DontAskAboutRateChange=1.
QuestionReply askRateChangeWindow(QuestionAsker& asker, core::TConfig& cfg, bool rateChangeNeeded,
                                  const std::string& rateText, bool allowMultipleRates);
std::string rateChangeText(bool rateChangeNeeded, const std::string& rateText,
                           bool allowMultipleRates);

// "Unit Selection": "Preferred Units" and "Don't ask me this again".
struct UnitChoice {
    bool fahrenheit = false;
    bool dontAskAgain = false;
};
class UnitAsker {
public:
    virtual ~UnitAsker() = default;
    // `fahrenheit` is the unit preselected.
    virtual UnitChoice askUnits(bool fahrenheit) = 0;
};
// The unit question of the first connection of a run: asked when [Main] AskUnits (default on),
// which then becomes "not ticked"; otherwise the unit comes from [Main] Fahrenheit. Sets
// useFahrenheit and returns it.
bool chooseUnits(UnitAsker& asker, core::TConfig& cfg);

} // namespace pyrolog::app
