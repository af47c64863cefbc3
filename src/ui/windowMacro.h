#pragma once
// File/Export (ASCII) and Run/Macro... of the main window: the export settings, the file chooser,
// the macro's setup and status windows and its timer, over the window's logic.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "app/windowExport.h"
#include "ui/macroDialogs.h"

class QWidget;

namespace pyrolog::ui {

class WindowExport : public app::ExportView {
public:
    WindowExport(app::MainWindowLogic& logic, QWidget* window) : m_logic(logic), m_window(window) {}

    // File/Export (ASCII)...: the run stops first (when the user agrees), then dialog and file.
    void exportAscii();
    // "Export Setup..." of the macro: the export settings window; returns the chosen format.
    data::TExportFormat exportSetup(data::TExportFormat current);

    // Loaded at start-up, written when the window closes.
    data::TExportOptions options;
    // Tests name the file instead of the file chooser.
    std::function<std::string(const std::string& folder, const std::string& suggested)>
        chooseFileOverride;

    // app::ExportView
    bool runExportDialog(data::TExportOptions& options,
                         const app::ExportDialogTexts& texts) override;
    std::string chooseExportFile(const std::string& folder, const std::string& suggested) override;
    void showMessage(const std::string& text) override;
    void setBusy(bool busy) override;

private:
    app::MainWindowLogic& m_logic;
    QWidget* m_window;
};

class WindowMacro : public app::WindowMacroHost {
public:
    WindowMacro(app::MainWindowLogic& logic, WindowExport& exports, QWidget* window);
    ~WindowMacro() override;

    // Run/Macro...: the setup window, then the first recording.
    void runMacro();
    // The window closes: the macro ends with it.
    void end();

    app::Macro& macro() { return m_macro; }
    const app::TMacroSetupDlg& setup() const { return m_setup; }
    MacroStatusDialog* statusWindow() const { return m_status; }
    const QTimer& timer() const { return m_timer; }
    // Tests fill in the setup window themselves.
    std::function<bool(app::TMacroSetupDlg&)> setupOverride;

    // app::MacroHost: the window's timer, status window and error report.
    void setMacroTimer(int intervalMs) override;
    void stopMacroTimer() override;
    void showMacroStatus(const app::TMacroStatusDlg& status) override;
    void reportError(const std::string& message) override;

private:
    WindowExport& m_exports;
    QWidget* m_window;
    app::TMacroSetupDlg m_setup; // kept between showings of the setup window
    app::Macro m_macro{*this};
    QTimer m_timer;
    QPointer<MacroStatusDialog> m_status;
};

} // namespace pyrolog::ui
