/*
 * Puts the program's questions in a QMessageBox and the unit choice in a small dialog, then turns
 * what the user did into an app-level reply. ask() adds a Qt button for each requested
 * QuestionButton and records which Qt button stands for which answer. After exec() it looks up the
 * clicked button in that record, and the optional check box becomes dontShowAgain. askUnits()
 * presets a radio button from the current unit, runs the dialog modally and keeps that unit when
 * the dialog is not accepted.
 */
#include "ui/questionDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace pyrolog::ui {

using app::QuestionButton;

namespace {

// Standard answers keep Qt's own captions and roles; the two save choices get their own captions
// with the Yes and No roles, and "&&" shows a literal ampersand instead of marking a shortcut key.
QAbstractButton* addButton(QMessageBox& box, QuestionButton b) {
    switch (b) {
    case QuestionButton::Yes:
        return box.addButton(QMessageBox::Yes);
    case QuestionButton::No:
        return box.addButton(QMessageBox::No);
    case QuestionButton::Cancel:
        return box.addButton(QMessageBox::Cancel);
    case QuestionButton::Ok:
        return box.addButton(QMessageBox::Ok);
    case QuestionButton::SaveAndContinue:
        return box.addButton("Save && continue", QMessageBox::YesRole);
    case QuestionButton::ContinueWithoutSaving:
        return box.addButton("Continue without saving", QMessageBox::NoRole);
    }
    return nullptr;
}

} // namespace

app::QuestionReply QuestionWindow::ask(const app::Question& question) {
    QMessageBox box(m_parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(question.caption.empty() ? QCoreApplication::applicationName()
                                                : QString::fromStdString(question.caption));
    box.setText(QString::fromStdString(question.text));
    // Keyed by the Qt button pointer, so the button returned by clickedButton() after exec()
    // translates straight back into a QuestionButton.
    std::map<QAbstractButton*, QuestionButton> answers;
    // Escape and the window's close button answer Cancel, or No where Cancel is not offered:
    // never the button that goes on.
    QAbstractButton* escape = nullptr;
    for (QuestionButton b : question.buttons) {
        QAbstractButton* button = addButton(box, b);
        answers[button] = b;
        // A button listed in question.disabled is still shown, but greyed out, and it can never
        // become the escape button.
        const bool enabled = std::find(question.disabled.begin(), question.disabled.end(), b) ==
                             question.disabled.end();
        button->setEnabled(enabled);
        // Cancel wins over No in either order: with {No, Cancel}, No is taken first and Cancel
        // then replaces it; with {Cancel, No}, No is skipped because escape is already set.
        if (enabled && b == QuestionButton::Cancel)
            escape = button;
        else if (enabled && b == QuestionButton::No && !escape)
            escape = button;
    }
    if (escape) box.setEscapeButton(escape);
    // A question without a setting has no box to tick.
    QCheckBox* check = nullptr;
    if (!question.boxText.empty()) {
        // Parented to the box, so it is destroyed with it; the box lives until the function
        // returns, so reading the tick at the end is still valid.
        check = new QCheckBox(QString::fromStdString(question.boxText), &box);
        box.setCheckBox(check);
    }
    box.exec();

    app::QuestionReply reply;
    reply.dontShowAgain = check && check->isChecked();
    // With no mapped button clicked, the escape answer is used; with no escape button either,
    // reply.button keeps the default of QuestionReply.
    if (auto it = answers.find(box.clickedButton()); it != answers.end())
        reply.button = it->second;
    else if (escape)
        reply.button = answers[escape];
    return reply;
}

UnitSelectionDialog::UnitSelectionDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Unit Selection");
    auto* group = new QGroupBox("Preferred Units", this);
    celsiusButton = new QRadioButton("Celsius", group);
    fahrenheitButton = new QRadioButton("Fahrenheit", group);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(celsiusButton);
    groupLayout->addWidget(fahrenheitButton);
    dontAskCheck = new QCheckBox("Don't ask me this again", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(dontAskCheck);
    layout->addWidget(buttons);
}

// Example: opened with fahrenheit=true and then closed without OK, accepted is false, so the
// choice stays Fahrenheit and dontAskAgain is false even if the box was ticked.
app::UnitChoice UnitSelectionDialog::askUnits(bool fahrenheit) {
    (fahrenheit ? fahrenheitButton : celsiusButton)->setChecked(true);
    // The same dialog object can be asked again, so a tick left from an earlier run is cleared
    // first.
    dontAskCheck->setChecked(false);
    const bool accepted = exec() == QDialog::Accepted;
    app::UnitChoice choice;
    choice.fahrenheit = accepted ? fahrenheitButton->isChecked() : fahrenheit;
    choice.dontAskAgain = accepted && dontAskCheck->isChecked();
    return choice;
}

} // namespace pyrolog::ui
