/*
 * `WindowExport` answers `app::ExportView` with Qt dialogs. `WindowMacro` answers
 * `app::WindowMacroHost`, drives `app::Macro` with a repeating `QTimer` and keeps its status
 * window in a `QPointer`. The host is built over `exports.options`, the same options that
 * `exportSetup` rewrites, so the macro's exports and File/Export use the same columns. The status
 * window is deleted before a new macro starts, when the macro ends and when the host goes.
 */
#include "ui/windowMacro.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "app/mainWindowLogic.h"
#include "app/startup.h"
#include "core/exUtils.h"
#include "core/prbConfig.h"
#include "ui/exportDialog.h"
#include "ui/macroDialogs.h"

namespace pyrolog::ui {

namespace {

// Each "\n\r" pair becomes a single "\n", so "a\n\rb" shows as two lines rather than with a stray
// carriage return.
QString lines(const std::string& s) {
    QString t = QString::fromStdString(s);
    t.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return t;
}

} // namespace

// ---- File/Export (ASCII)

void WindowExport::exportAscii() {
    // When the user declines to stop the acquisition, no export takes place.
    if (!m_logic.askStopAcquisition()) return;
    app::runInteractiveExport(*this, core::config(), options, app::windowExportSource(m_logic),
                              data::TExportEnvironment::current(), data::dateTimeNow());
}

data::TExportFormat WindowExport::exportSetup(data::TExportFormat current) {
    // The dialog edits a copy, so Cancel leaves `options` untouched and returns the format passed
    // in.
    data::TExportOptions shown = options;
    shown.FormatStyle = current;
    if (!runExportDialog(shown, app::exportDialogTexts(app::windowExportSource(m_logic))))
        return current;
    // The columns chosen here are those of the macro's exports too.
    options = shown;
    data::saveExportOptions(core::config(), options);
    return shown.FormatStyle;
}

bool WindowExport::runExportDialog(data::TExportOptions& edited,
                                   const app::ExportDialogTexts& texts) {
    ExportDialog dialog(edited, texts, m_window);
    if (dialog.exec() != QDialog::Accepted) return false;
    edited = dialog.options();
    return true;
}

std::string WindowExport::chooseExportFile(const std::string& folder,
                                           const std::string& suggested) {
    // When tests set the override, no file dialog opens.
    if (chooseFileOverride) return chooseFileOverride(folder, suggested);
    const QString file = QFileDialog::getSaveFileName(
        m_window, QStringLiteral("Export (ASCII)"),
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(suggested)),
        QStringLiteral("Text files (*.txt);;All files (*)"));
    // A cancelled dialog gives an empty name.
    return file.toStdString();
}

void WindowExport::showMessage(const std::string& text) {
    QMessageBox::information(m_window, m_window->windowTitle(), lines(text));
}

// Qt stacks override cursors, so each `setBusy(true)` needs its own `setBusy(false)` to restore
// the cursor.
void WindowExport::setBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- Run/Macro...

WindowMacro::WindowMacro(app::MainWindowLogic& logic, WindowExport& exports, QWidget* window)
    : app::WindowMacroHost(logic, exports.options), m_exports(exports), m_window(window) {
    // Repeating: every timeout calls `MacroTimer` until `stopMacroTimer` or the destructor stops
    // it.
    m_timer.setSingleShot(false);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_macro.MacroTimer(); });
}

WindowMacro::~WindowMacro() {
    // The timer stops first, so no tick reaches the macro while the host is destroyed.
    m_timer.stop();
    // The status window shows the macro's count-down: it goes first.
    delete m_status.data();
}

void WindowMacro::runMacro() {
    // A second Run/Macro while one runs only brings its status window forward.
    if (m_macro.running()) {
        if (m_status) m_status->raise();
        return;
    }
    bool start = false;
    if (setupOverride) {
        start = setupOverride(m_setup);
    } else {
        MacroSetupDialog dialog(
            m_setup, [this](data::TExportFormat f) { return m_exports.exportSetup(f); },
            QDir::currentPath(), m_window);
        start = dialog.exec() == QDialog::Accepted;
    }
    if (!start) return;
    // The status window of an earlier macro (its count-down stopped when it closed) makes way.
    delete m_status.data();
    m_macro.start(m_setup);
}

void WindowMacro::end() {
    if (m_macro.running()) m_macro.StopMacro();
    delete m_status.data();
}

void WindowMacro::setMacroTimer(int intervalMs) {
    m_timer.start(intervalMs);
}

void WindowMacro::stopMacroTimer() {
    m_timer.stop();
}

void WindowMacro::showMacroStatus(const app::TMacroStatusDlg& status) {
    (void)status; // the window shows the macro's own record
    // One status window is made and then reused; the `QPointer` becomes null once it is deleted,
    // so the next call makes a new one.
    if (!m_status) {
        m_status = new MacroStatusDialog(
            m_macro.status(), [this] { m_macro.StopMacro(); }, m_window);
    }
    m_status->refresh();
    m_status->show();
}

void WindowMacro::reportError(const std::string& message) {
    core::logEvent(message);
    QMessageBox::critical(m_window, m_window->windowTitle(),
                          app::unhandledErrorText(QString::fromStdString(message)));
}

} // namespace pyrolog::ui
