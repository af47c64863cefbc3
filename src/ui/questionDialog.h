#pragma once
#include <QDialog>

#include "app/questions.h"

class QCheckBox;
class QRadioButton;

namespace pyrolog::ui {

// The confirmation window: a message box with the question's buttons and its check box.
class TQuestionWindow : public app::TQuestionAsker {
public:
    explicit TQuestionWindow(QWidget* parent) : m_parent(parent) {}
    app::TQuestionReply ask(const app::TQuestion& question) override;

private:
    QWidget* m_parent;
};

// "Unit Selection", asked before the first connection of a run. OK takes the choice; closing
// the window keeps the unit it opened with.
class TUnitSelectionDialog : public QDialog, public app::TUnitAsker {
public:
    explicit TUnitSelectionDialog(QWidget* parent = nullptr);
    app::TUnitChoice askUnits(bool fahrenheit) override;

    QRadioButton* celsiusButton = nullptr;
    QRadioButton* fahrenheitButton = nullptr;
    QCheckBox* dontAskCheck = nullptr;
};

} // namespace pyrolog::ui
