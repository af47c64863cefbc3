#include "app/questions.h"

#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::app {

using B = TQuestionButton;

TQuestionReply askQuestion(TQuestionAsker& asker, core::TConfig& cfg, const TQuestion& question,
                           const std::string& settingKey, int tickedValue) {
    const TQuestionReply reply = asker.ask(question);
    if (reply.dontShowAgain && !settingKey.empty())
        cfg.WriteInteger("Main", settingKey, tickedValue);
    return reply;
}

TQuestionReply askSaveNewDataWindow(TQuestionAsker& asker, core::TConfig& cfg, bool reboot,
                                    bool& confirmDataSave) {
    TQuestion q;
    if (reboot) {
        q.text = "This will reboot the probe(s), and any unsaved data will be lost. Save new data "
                 "and reboot probes?";
        q.buttons = {B::SaveAndContinue, B::ContinueWithoutSaving, B::Cancel};
    } else {
        q.text = "Save new data first?";
        q.buttons = {B::Yes, B::No, B::Cancel};
    }
    const TQuestionReply reply = askQuestion(asker, cfg, q, reboot ? "WarnOnReboot" : "");
    if (reply.dontShowAgain) {
        confirmDataSave = false;
        if (reboot) core::globals().warnOnReboot = false;
    }
    if (!confirmDataSave) cfg.writeBool("Main", "confirmDataSave", false);
    return reply;
}

TQuestionReply askRebootProbesWindow(TQuestionAsker& asker) {
    TQuestion q;
    q.text = "This will reboot the probe(s).  Continue?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    q.disabled = {B::Cancel};
    const TQuestionReply reply = asker.ask(q);
    if (reply.dontShowAgain) core::globals().warnOnReboot = false;
    return reply;
}

TQuestionReply askStopAcquisitionWindow(TQuestionAsker& asker, core::TConfig& cfg,
                                        bool& confirmStopProbe) {
    TQuestion q;
    q.text = "This operation requires the acquisition to stop. OK to stop now?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    const TQuestionReply reply = askQuestion(asker, cfg, q, "confirmStopProbe");
    if (reply.dontShowAgain) confirmStopProbe = false;
    return reply;
}

TQuestionReply askDisconnectWindow(TQuestionAsker& asker, core::TConfig& cfg,
                                   bool& confirmDisconnect) {
    TQuestion q;
    q.text = "This action will terminate all active connections. Do you want to disconnect all "
             "probes?";
    q.buttons = {B::Yes, B::No, B::Cancel};
    const TQuestionReply reply = askQuestion(asker, cfg, q, "confirmDisconnect");
    if (reply.dontShowAgain) confirmDisconnect = false;
    return reply;
}

std::string rateChangeText(bool rateChangeNeeded, const std::string& rateText,
                           bool allowMultipleRates) {
    std::string text =
        "Pyrolog will apply the following changes to the probe(s) in order to collect data:\n\n";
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

TQuestionReply askRateChangeWindow(TQuestionAsker& asker, core::TConfig& cfg, bool rateChangeNeeded,
                                   const std::string& rateText, bool allowMultipleRates) {
    TQuestion q;
    q.caption = "Confirm Rate Change";
    q.text = rateChangeText(rateChangeNeeded, rateText, allowMultipleRates);
    q.buttons = {B::Ok, B::Cancel};
    q.boxText = "Do not show this warning again";
    const TQuestionReply reply = askQuestion(asker, cfg, q, "DontAskAboutRateChange", 1);
    if (reply.dontShowAgain) core::globals().dontAskAboutRateChange = true;
    return reply;
}

bool chooseUnits(TUnitAsker& asker, core::TConfig& cfg) {
    auto& g = core::globals();
    const bool stored = cfg.readBool("Main", "Fahrenheit", false);
    if (cfg.readBool("Main", "AskUnits", true)) {
        const TUnitChoice choice = asker.askUnits(stored);
        g.useFahrenheit = choice.fahrenheit;
        cfg.writeBool("Main", "AskUnits", !choice.dontAskAgain);
    } else {
        g.useFahrenheit = stored;
    }
    return g.useFahrenheit;
}

} // namespace pyrolog::app
