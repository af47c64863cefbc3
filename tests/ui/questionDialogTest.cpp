// The confirmation window and "Unit Selection" as the user sees them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"
#include "ui/questionDialog.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using B = app::QuestionButton;

namespace {

// Returns the first button whose text matches exactly, "&&" included, or null when none does.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// The handler ticks the box and picks "Save && continue". The reply carries both choices,
// confirmDataSave and the global reboot warning are cleared, and both Main keys are written false.
TEST(QuestionWindow, SaveAndRebootWithTheBoxTickedKeepsTheSetting) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    QString text, check;
    QStringList buttons;
    test::onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        check = box->checkBox()->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->checkBox()->setChecked(true);
        buttonNamed(box, "Save && continue")->click();
    });
    ui::QuestionWindow window(nullptr);
    bool confirmDataSave = true;
    // Set true first so the ask can be seen clearing it. The globals outlive the test, so it is
    // set back at the end.
    core::globals().warnOnReboot = true;
    const app::QuestionReply r = app::askSaveNewDataWindow(window, cfg, true, confirmDataSave);
    EXPECT_EQ(r.button, B::SaveAndContinue);
    EXPECT_TRUE(r.dontShowAgain);
    EXPECT_EQ(text, "This will reboot the probe(s), and any unsaved data will be lost. Save new "
                    "data and reboot probes?");
    EXPECT_EQ(check, "Don't show me this warning anymore");
    EXPECT_EQ(buttons.size(), 3);
    EXPECT_TRUE(buttons.contains("Save && continue"));
    EXPECT_TRUE(buttons.contains("Continue without saving"));
    EXPECT_FALSE(confirmDataSave);
    EXPECT_FALSE(core::globals().warnOnReboot);
    EXPECT_FALSE(cfg.readBool("Main", "WarnOnReboot", true));
    EXPECT_FALSE(cfg.readBool("Main", "confirmDataSave", true));
    // Restores the global for later tests in the same process.
    core::globals().warnOnReboot = true;
}

// Rejecting the box, as Escape does, yields No rather than the going-on button. The Cancel button
// is disabled while shown, and the reboot warning stays on.
TEST(QuestionWindow, EscapeNeverAnswersTheButtonThatGoesOn) {
    ui::QuestionWindow window(nullptr);
    bool cancelEnabled = true;
    test::onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        cancelEnabled = box->button(QMessageBox::Cancel)->isEnabled();
        box->reject();
    });
    const app::QuestionReply r = app::askRebootProbesWindow(window);
    EXPECT_FALSE(cancelEnabled);
    EXPECT_EQ(r.button, B::No);
    EXPECT_TRUE(core::globals().warnOnReboot);
}

// The dialog opens with Celsius chosen. Picking Fahrenheit with "don't ask" makes chooseUnits
// return true, sets the global unit, and writes AskUnits false.
TEST(UnitSelection, FahrenheitChosenAndNotAskedAgain) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    ui::UnitSelectionDialog dialog;
    QString title;
    test::onNextModal([&](QWidget* w) {
        title = w->windowTitle();
        EXPECT_TRUE(dialog.celsiusButton->isChecked());
        dialog.fahrenheitButton->setChecked(true);
        dialog.dontAskCheck->setChecked(true);
        dialog.accept();
    });
    EXPECT_TRUE(app::chooseUnits(dialog, cfg));
    EXPECT_EQ(title, "Unit Selection");
    EXPECT_EQ(dialog.dontAskCheck->text(), "Don't ask me this again");
    EXPECT_TRUE(core::globals().useFahrenheit);
    EXPECT_FALSE(cfg.readBool("Main", "AskUnits", true));
    // Celsius is put back because the global persists across tests.
    core::globals().useFahrenheit = false;
}

} // namespace
