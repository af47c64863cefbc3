/*
 * Builds each main-window confirmation as a Question, hands it to a QuestionAsker and applies the
 * "don't show again" box both to the caller's flags and to the [Main] settings. askQuestion is the
 * shared step: it asks, then writes the setting only when the box was ticked and a key was given.
 * The per-question functions wrap it and then clear their own in-memory flags.
 * askRebootProbesWindow skips askQuestion, so its box changes only the run's global flag.
 * chooseUnits asks only while AskUnits is set and leaves the unit in the globals.
 */
#include "app/questions.h"

#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::app {

using B = QuestionButton;

QuestionReply askQuestion(QuestionAsker& asker, core::TConfig& cfg, const Question& question,
                          const std::string& settingKey, int tickedValue) {
    const QuestionReply reply = asker.ask(question);
    // The pressed button is not checked, so ticking the box and pressing Cancel still writes the
    // setting.
    if (reply.dontShowAgain && !settingKey.empty())
        cfg.WriteInteger("Main", settingKey, tickedValue);
    return reply;
}

QuestionReply askSaveNewDataWindow(QuestionAsker& asker, core::TConfig& cfg, bool reboot,
                                   bool& confirmDataSave) {
    Question q;
    if (reboot) {
        q.text = "This will reboot the probe(s), and any unsaved data will be lost. Save new data "
                 "and reboot probes?";
        q.buttons = {B::SaveAndContinue, B::ContinueWithoutSaving, B::Cancel};
    } else {
        q.text = "Save new data first?";
        q.buttons = {B::Yes, B::No, B::Cancel};
    }
    // Without reboot the key is empty and askQuestion writes nothing; with reboot WarnOnReboot=0
    // is written, since tickedValue defaults to 0.
    const QuestionReply reply = askQuestion(asker, cfg, q, reboot ? "WarnOnReboot" : "");
    if (reply.dontShowAgain) {
        confirmDataSave = false;
        if (reboot) core::globals().warnOnReboot = false;
    }
    // Runs whenever the flag is false, including when it was already false on entry, not only
    // right after a tick.
    if (!confirmDataSave) cfg.writeBool("Main", "confirmDataSave", false);
    return reply;
}

QuestionReply askRebootProbesWindow(QuestionAsker& asker) {
    Question q;
    q.text = "This will reboot the probe(s).  Continue?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    // Only Yes and No can be pressed, though closing the window still gives the reply's default of
    // Cancel.
    q.disabled = {B::Cancel};
    const QuestionReply reply = asker.ask(q);
    // No setting is written, so the choice lasts only for this run.
    if (reply.dontShowAgain) core::globals().warnOnReboot = false;
    return reply;
}

QuestionReply askStopAcquisitionWindow(QuestionAsker& asker, core::TConfig& cfg,
                                       bool& confirmStopProbe) {
    Question q;
    q.text = "This operation requires the acquisition to stop. OK to stop now?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    const QuestionReply reply = askQuestion(asker, cfg, q, "confirmStopProbe");
    if (reply.dontShowAgain) confirmStopProbe = false;
    return reply;
}

QuestionReply askDisconnectWindow(QuestionAsker& asker, core::TConfig& cfg,
                                  bool& confirmDisconnect) {
    Question q;
    q.text = "This action will terminate all active connections. Do you want to disconnect all "
             "probes?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    const QuestionReply reply = askQuestion(asker, cfg, q, "confirmDisconnect");
    if (reply.dontShowAgain) confirmDisconnect = false;
    return reply;
}

std::string rateChangeText(bool rateChangeNeeded, const std::string& rateText,
                           bool allowMultipleRates) {
    std::string text =
        "Pyrolog will apply the following changes to the probe(s) in order to collect data:\n\n";
    // With rateChangeNeeded false the text is just the opening paragraph followed by the "not
    // permanent" line.
    if (rateChangeNeeded) {
        text += "The Log Rate of all probes will be set to " + rateText + ".";
        if (allowMultipleRates)
            text += "\n(A probe's rate may differ from the main graph rate if both rates are "
                    "integers and the main rate is an integer multiple of the probe's rate.)";
        text += "\n\n";
    }
    text += "This change is not permanent, to make permanent save settings to probe.";
    return text;
}

QuestionReply askRateChangeWindow(QuestionAsker& asker, core::TConfig& cfg, bool rateChangeNeeded,
                                  const std::string& rateText, bool allowMultipleRates) {
    Question q;
    q.caption = "Confirm Rate Change";
    q.text = rateChangeText(rateChangeNeeded, rateText, allowMultipleRates);
    q.buttons = {B::Ok, B::Cancel};
    q.boxText = "Do not show this warning again";
    // The value written is 1 here because this setting means "don't ask"; the other questions
    // write 0 to a "confirm" setting.
    const QuestionReply reply = askQuestion(asker, cfg, q, "DontAskAboutRateChange", 1);
    if (reply.dontShowAgain) core::globals().dontAskAboutRateChange = true;
    return reply;
}

bool chooseUnits(UnitAsker& asker, core::TConfig& cfg) {
    auto& g = core::globals();
    const bool stored = cfg.readBool("Main", "Fahrenheit", false);
    // AskUnits defaults to true, so a fresh configuration asks, with the stored unit preselected.
    if (cfg.readBool("Main", "AskUnits", true)) {
        const UnitChoice choice = asker.askUnits(stored);
        g.useFahrenheit = choice.fahrenheit;
        // Stores the inverse of the tick: ticking "Don't ask me this again" writes AskUnits=0, so
        // later runs take the else branch. The chosen unit itself is not written to Fahrenheit
        // here.
        cfg.writeBool("Main", "AskUnits", !choice.dontAskAgain);
    } else {
        g.useFahrenheit = stored;
    }
    return g.useFahrenheit;
}

} // namespace pyrolog::app
