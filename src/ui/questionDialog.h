#pragma once
#include <QDialog>

#include "app/questions.h"

class QCheckBox;
class QRadioButton;

namespace pyrolog::ui {

// The confirmation window: a message box with the question's buttons and its check box.
class QuestionWindow : public app::QuestionAsker {
public:
    explicit QuestionWindow(QWidget* parent) : m_parent(parent) {}
    app::QuestionReply ask(const app::Question& question) override;

private:
    QWidget* m_parent;
};

// "Unit Selection", asked before the first connection of a run. OK takes the choice; closing
// the window keeps the unit it opened with.
class UnitSelectionDialog : public QDialog, public app::UnitAsker {
public:
    explicit UnitSelectionDialog(QWidget* parent = nullptr);
    app::UnitChoice askUnits(bool fahrenheit) override;

    QRadioButton* celsiusButton = nullptr;
    QRadioButton* fahrenheitButton = nullptr;
    QCheckBox* dontAskCheck = nullptr;
};

} // namespace pyrolog::ui
