#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

namespace pyrolog::test {

// Presses `button` on the next message box that opens (modal boxes run their own loop), keeping
// its text in *text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Handles events for up to `ms` milliseconds, or until `until` says done.
void spin(int ms, const std::function<bool()>& until = {});

// Runs `act` on the next modal window that opens (a message box or a dialog's exec).
void onNextModal(std::function<void(QWidget*)> act);

} // namespace pyrolog::test
