#pragma once
#include <QMessageBox>
#include <QString>

namespace pyrolog::test {

// Presses `button` on the next message box that opens (modal boxes run their own loop), keeping
// its text in *text.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

} // namespace pyrolog::test
