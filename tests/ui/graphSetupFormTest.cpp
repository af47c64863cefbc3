// The graph setup window: a validation message reaches the user with its page and field, an
// unlisted rate is replaced in place, and OK applies.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "core/globals.h"
#include "ui/graphSetupForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// Reset the shared globals first, because the form reads them when it is built: Celsius units, and
// no run in progress, so the rate and buffer fields stay editable.
TEST(GraphSetupForm, MessagesReachTheUserAndOkApplies) {
    core::globals().useFahrenheit = false;
    core::globals().acquiring = false;
    graph::TGraphParams gp;
    ui::TGraphSetupForm form(gp);
    form.show();
    EXPECT_EQ(form.durationLabel->text(), "(42 days at 1 rd/s)");

    // Starting on page 2 means the later check for page 0 proves that the form moved to the page
    // holding the failing field.
    form.pages->setCurrentIndex(2);
    form.lowTempEdit->setText("-60");
    QString message;
    test::answerNextMessageBox(QMessageBox::Ok, &message);
    form.accept();
    EXPECT_EQ(message, "Vertical: Low temperature must be at least -50 Degrees C.");
    EXPECT_EQ(form.pages->currentIndex(), 0);
    // A failed validation leaves the dialog open for correction.
    EXPECT_TRUE(form.isVisible());

    form.lowTempEdit->setText("100");
    form.bufferEdit->setText("0");
    // With the buffer at 0 the label shows the allowed range instead of a duration.
    EXPECT_EQ(form.durationLabel->text(), "(between 1 and 12000)");
    test::answerNextMessageBox(QMessageBox::Ok, &message);
    form.accept();
    EXPECT_EQ(message, "Buffer size must be between 1 and 12000.");
    EXPECT_EQ(form.pages->currentIndex(), 1);

    form.bufferEdit->setText("125");
    form.rateBox->setCurrentText("7");
    // 7 is not a listed rate, so accept puts in the nearest rate, 6, and stays open instead of
    // applying.
    form.accept(); // no message: the nearest rate takes its place
    EXPECT_EQ(form.rateBox->currentText(), "6");
    EXPECT_TRUE(form.isVisible());

    form.fahrenheitButton->setChecked(true);
    // Switching units converts the entered 100 °C in the field: 100 × 9/5 + 32 = 212.
    EXPECT_EQ(form.lowTempEdit->text(), "212");
    form.accept();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(gp.FuserRate, 6);
    EXPECT_DOUBLE_EQ(gp.tmpVertLow, 212);
    EXPECT_TRUE(core::globals().useFahrenheit);
    // Put the shared global back so that later tests start in Celsius.
    core::globals().useFahrenheit = false;
}

TEST(GraphSetupForm, RateAndBufferAreLockedDuringARun) {
    core::globals().acquiring = true;
    graph::TGraphParams gp;
    ui::TGraphSetupForm form(gp);
    EXPECT_FALSE(form.rateBox->isEnabled());
    EXPECT_FALSE(form.bufferEdit->isEnabled());
    core::globals().acquiring = false;
}

} // namespace
