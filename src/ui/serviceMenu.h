#pragma once
// The "Ser&vice Mode" menu of the main window and its load-tables window.
#include <QDialog>

#include "operations/serviceCommands.h"

class QComboBox;
class QMenu;
class QPushButton;

namespace pyrolog::app {
class MainWindowLogic;
class MainView;
} // namespace pyrolog::app

namespace pyrolog::ui {

// Adds the service commands to `options`; the menu item exists only in service mode.
void addServiceMenu(QMenu* options, QWidget* window, app::MainWindowLogic& logic,
                    app::MainView& view);

// The load-tables window, modal.
class LoadTablesDialog : public QDialog {
public:
    LoadTablesDialog(app::LoadTables& logic, QWidget* parent = nullptr);
    // Loads `fileName` into the chosen probe's chosen table and shows the outcome.
    void loadFile(const QString& fileName);

    QComboBox* probeBox = nullptr;
    QComboBox* tableBox = nullptr;
    QPushButton* loadButton = nullptr;

private:
    app::LoadTables& m_logic;
};

} // namespace pyrolog::ui
