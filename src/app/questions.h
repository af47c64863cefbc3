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

enum class TQuestionButton { Yes, No, Cancel, Ok, SaveAndContinue, ContinueWithoutSaving };

struct TQuestion {
    std::string caption; // empty: the application title
    std::string text;
    std::vector<TQuestionButton> buttons;  // in the order shown
    std::vector<TQuestionButton> disabled; // shown, but not to be pressed
    std::string boxText = dontShowAgainText;
};

struct TQuestionReply {
    TQuestionButton button = TQuestionButton::Cancel; // closing the window counts as Cancel
    bool dontShowAgain = false;
};

// The window; the widget implements it, tests and the window-less logic script it.
class TQuestionAsker {
public:
    virtual ~TQuestionAsker() = default;
    virtual TQuestionReply ask(const TQuestion& question) = 0;
};

// Asks and, when the box was ticked, writes [Main] settingKey = tickedValue (nothing for an empty
// key). The box counts whichever button was pressed.
TQuestionReply askQuestion(TQuestionAsker& asker, core::TConfig& cfg, const TQuestion& question,
                           const std::string& settingKey, int tickedValue = 0);

// The questions of the main window. Each applies its box: the flags it names are cleared and
// their settings written as the program keeps them.
//
// Saving new data before going on; with reboot the three-way form. Ticked: confirmDataSave is
// cleared and [Main] confirmDataSave=0 written; with reboot also warnOnReboot and WarnOnReboot=0.
TQuestionReply askSaveNewDataWindow(TQuestionAsker& asker, core::TConfig& cfg, bool reboot,
                                    bool& confirmDataSave);
// "This will reboot the probe(s).  Continue?" Ticked: warnOnReboot off for this run only.
TQuestionReply askRebootProbesWindow(TQuestionAsker& asker);
// Ticked: confirmStopProbe cleared, [Main] confirmStopProbe=0.
TQuestionReply askStopAcquisitionWindow(TQuestionAsker& asker, core::TConfig& cfg,
                                        bool& confirmStopProbe);
// Options/Connection... Ticked: confirmDisconnect cleared, [Main] confirmDisconnect=0.
TQuestionReply askDisconnectWindow(TQuestionAsker& asker, core::TConfig& cfg,
                                   bool& confirmDisconnect);
// "Confirm Rate Change", before probe rates follow the graph rate. Ticked:
// dontAskAboutRateChange set, [Main] DontAskAboutRateChange=1.
TQuestionReply askRateChangeWindow(TQuestionAsker& asker, core::TConfig& cfg, bool rateChangeNeeded,
                                   const std::string& rateText, bool allowMultipleRates);
std::string rateChangeText(bool rateChangeNeeded, const std::string& rateText,
                           bool allowMultipleRates);

// "Unit Selection": "Preferred Units" and "Don't ask me this again".
struct TUnitChoice {
    bool fahrenheit = false;
    bool dontAskAgain = false;
};
class TUnitAsker {
public:
    virtual ~TUnitAsker() = default;
    // `fahrenheit` is the unit preselected.
    virtual TUnitChoice askUnits(bool fahrenheit) = 0;
};
// The unit question of the first connection of a run: asked when [Main] AskUnits (default on),
// which then becomes "not ticked"; otherwise the unit comes from [Main] Fahrenheit. Sets
// useFahrenheit and returns it.
bool chooseUnits(TUnitAsker& asker, core::TConfig& cfg);

} // namespace pyrolog::app
