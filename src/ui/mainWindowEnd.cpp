// How the main window ends: closed by the user (with the close query), told to end by the system
// (without questions, unsaved readings kept for recovery), or a viewer with nothing to show.
#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include "app/windowSettings.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/asciiExport.h"
#include "ui/mainWindow.h"

namespace pyrolog::ui {

void MainWindow::closeEvent(QCloseEvent* e) {
    if (m_closed) {
        e->accept();
        return;
    }
    if (!m_closing && !m_logic->closeQuery()) {
        e->ignore();
        return;
    }
    m_closing = true;
    m_timer.stop();
    m_zrxTimer.stop();
    m_macro->end();
    // Told to end: what was not saved stays where recovery finds it.
    if (m_terminating) m_logic->keepUnsavedForRecovery();
    m_logic->closing();
    data::saveExportOptions(core::config(), m_export->options);
    app::CloseSettings s;
    s.viewer = core::globals().viewFileMode;
    s.normalState = !isMaximized() && !isMinimized();
    s.bounds = geometry();
    s.maximised = isMaximized();
    s.desktop = desktopSize();
    app::writeCloseSettings(core::config(), s);
    core::globals().deleteTempFiles();
    m_closed = true;
    e->accept();
}

void MainWindow::terminate() {
    if (m_terminating) return;
    m_terminating = true;
    m_closing = true; // no question is asked from now on
    core::logEvent("Pyrolog was told to end; readings not saved are kept for recovery.");
    // The run stops now, its readings reach the scratch files.
    if (core::globals().acquiring) m_logic->stop();
    // A modal window (a question, a message, a save's progress) answers Cancel and goes; any
    // event loop still running returns, and a window opened while they unwind returns at once.
    for (int i = 0; i < 32; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        modal->close();
        modal->hide();
    }
    QCoreApplication::exit(0);
}

void MainWindow::finishTermination() {
    if (m_terminating && !m_closed) close();
}

void MainWindow::endProgram() {
    // After the message: the window goes once the event loop runs.
    QTimer::singleShot(0, this, [this] { close(); });
}

} // namespace pyrolog::ui
