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

QString lines(const std::string& s) {
    QString t = QString::fromStdString(s);
    t.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return t;
}

} // namespace

// ---- File/Export (ASCII)

void TWindowExport::exportAscii() {
    if (!m_logic.askStopAcquisition()) return;
    app::runInteractiveExport(*this, core::config(), options, app::windowExportSource(m_logic),
                              data::TExportEnvironment::current(), data::dateTimeNow());
}

data::TExportFormat TWindowExport::exportSetup(data::TExportFormat current) {
    data::TExportOptions shown = options;
    shown.FormatStyle = current;
    if (!runExportDialog(shown, app::exportDialogTexts(app::windowExportSource(m_logic))))
        return current;
    // The columns chosen here are those of the macro's exports too.
    options = shown;
    data::saveExportOptions(core::config(), options);
    return shown.FormatStyle;
}

bool TWindowExport::runExportDialog(data::TExportOptions& edited,
                                    const app::TExportDialogTexts& texts) {
    TExportDialog dialog(edited, texts, m_window);
    if (dialog.exec() != QDialog::Accepted) return false;
    edited = dialog.options();
    return true;
}

std::string TWindowExport::chooseExportFile(const std::string& folder,
                                            const std::string& suggested) {
    if (chooseFileOverride) return chooseFileOverride(folder, suggested);
    const QString file = QFileDialog::getSaveFileName(
        m_window, QStringLiteral("Export (ASCII)"),
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(suggested)),
        QStringLiteral("Text files (*.txt);;All files (*)"));
    return file.toStdString();
}

void TWindowExport::showMessage(const std::string& text) {
    QMessageBox::information(m_window, m_window->windowTitle(), lines(text));
}

void TWindowExport::setBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- Run/Macro...

TWindowMacro::TWindowMacro(app::TMainWindowLogic& logic, TWindowExport& exports, QWidget* window)
    : app::TWindowMacroHost(logic, exports.options), m_exports(exports), m_window(window) {
    m_timer.setSingleShot(false);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_macro.MacroTimer(); });
}

TWindowMacro::~TWindowMacro() {
    m_timer.stop();
    // The status window shows the macro's count-down: it goes first.
    delete m_status.data();
}

void TWindowMacro::runMacro() {
    if (m_macro.running()) {
        if (m_status) m_status->raise();
        return;
    }
    bool start = false;
    if (setupOverride) {
        start = setupOverride(m_setup);
    } else {
        TMacroSetupDialog dialog(
            m_setup, [this](data::TExportFormat f) { return m_exports.exportSetup(f); },
            QDir::currentPath(), m_window);
        start = dialog.exec() == QDialog::Accepted;
    }
    if (!start) return;
    // The status window of an earlier macro (its count-down stopped when it closed) makes way.
    delete m_status.data();
    m_macro.start(m_setup);
}

void TWindowMacro::end() {
    if (m_macro.running()) m_macro.StopMacro();
    delete m_status.data();
}

void TWindowMacro::setMacroTimer(int intervalMs) {
    m_timer.start(intervalMs);
}

void TWindowMacro::stopMacroTimer() {
    m_timer.stop();
}

void TWindowMacro::showMacroStatus(const app::TMacroStatusDlg& status) {
    (void)status; // the window shows the macro's own record
    if (!m_status) {
        m_status = new TMacroStatusDialog(
            m_macro.status(), [this] { m_macro.StopMacro(); }, m_window);
    }
    m_status->refresh();
    m_status->show();
}

void TWindowMacro::reportError(const std::string& message) {
    core::logEvent(message);
    QMessageBox::critical(m_window, m_window->windowTitle(),
                          app::unhandledErrorText(QString::fromStdString(message)));
}

} // namespace pyrolog::ui
