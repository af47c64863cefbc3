// Pyrolog: start-up in the order the program relies on (flags and stores first, then the
// optical-disc check, the command line, the single-instance guard, the splash and the windows).
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "app/startup.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/fileUtils.h"
#include "data/scratchRecovery.h"
#include "params/lookupTables.h"
#include "platform/programDir.h"
#include "platform/terminationRequest.h"
#include "ui/mainWindow.h"
#include "ui/splashScreen.h"

using namespace pyrolog;

namespace {

// The logic of the window, while it exists: an exit() from inside Qt (the display went away)
// skips main's stack, so the worker threads are stopped from an exit handler instead.
app::TMainWindowLogic* g_runningLogic = nullptr;

// Errors that escape an event handler end in the one report instead of ending the program.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report(QString::fromStdString(e.what()));
        } catch (...) {
            report(QStringLiteral("Unknown error"));
        }
        return false;
    }

    static void report(const QString& message) {
        core::logEvent(message.toStdString());
        QMessageBox::critical(nullptr, QApplication::applicationName(),
                              app::unhandledErrorText(message));
    }
};

} // namespace

namespace {

// Asks whether to save the readings an ended program left unsaved, and saves them where chosen.
void offerRecovery(const std::vector<std::string>& scratchFiles, const std::string& dir) {
    const QString title = QApplication::applicationName();
    const QString question =
        QStringLiteral("Pyrolog ended before the readings of its last run were saved (%1 "
                       "channel(s)). Save them now?\n\nOtherwise they are deleted.")
            .arg(scratchFiles.size());
    if (QMessageBox::question(nullptr, title, question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    const QString suggested = QDir(QString::fromStdString(dir))
                                  .filePath(QDateTime::currentDateTime().toString(
                                      "'Recovered 'yyyy-MM-dd hh mm ss'.dat'"));
    const QString file = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), suggested,
                                                      QStringLiteral("Data files (*.dat)"));
    if (file.isEmpty()) return;
    std::string error;
    if (data::saveRecoveredRun(scratchFiles, file.toStdString(), error))
        core::logEvent("Recovered an unsaved run into \"" + file.toStdString() + "\".");
    else
        QMessageBox::warning(nullptr, title,
                             QStringLiteral("The readings could not be saved to %1: %2")
                                 .arg(file, QString::fromStdString(error)));
}

} // namespace

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    auto& g = core::globals();
    application.setApplicationName(QString::fromStdString(g.applicationTitle));
    application.setApplicationVersion(QString::fromStdString(g.versionString));
    core::config();
    core::errorLog();
    // Rows a table file had to lose (out of order, duplicate) are worth a line in the event log.
    params::setTableWarningHook([](const std::string& warning, const std::string& file) {
        core::logEvent(file + ": " + warning);
    });

    if (platform::isOnOpticalMedium(QCoreApplication::applicationFilePath().toStdString())) {
        QMessageBox::information(nullptr, application.applicationName(),
                                 QString::fromLatin1(app::copyToDiskMessage));
        return 0;
    }

    QStringList args = application.arguments();
    args.removeFirst();
    const app::TCommandLine commandLine = app::parseCommandLine(args);
    app::applyCommandLine(commandLine);

    std::unique_ptr<app::TSingleInstanceGuard> guard;
    std::unique_ptr<ui::TSplashScreen> splash;
    if (!g.viewFileMode) {
        guard = std::make_unique<app::TSingleInstanceGuard>(
            QString::fromStdString(g.applicationTitle), QString::fromStdString(g.exeDir));
        if (guard->acquire() == app::TSingleInstanceGuard::TResult::HandedOver)
            return app::TSingleInstanceGuard::handedOverExitCode;
        // The readings of a run whose program was killed before they were saved are offered
        // for saving; then its scratch files go, so that they do not pile up.
        if (const auto unsaved = data::staleScratchFiles(g.exeDir); !unsaved.empty())
            offerRecovery(unsaved, g.exeDir);
        for (const std::string& f : data::removeStaleScratchFiles(g.exeDir))
            core::logEvent("Removed \"" + f + "\", left by a program that has ended.");
        splash = std::make_unique<ui::TSplashScreen>(QString::fromStdString(g.versionString));
        splash->show();
        splash->repaint();
    }

    ui::TMainWindow window;
    window.onFirstShown = [&] {
        if (guard) guard->listen([&window] { window.bringToFront(); });
    };
    platform::TTerminationRequest endRequest([&window] { window.close(); });
    g_runningLogic = &window.logic();
    std::atexit([] {
        if (g_runningLogic) g_runningLogic->emergencyStop();
    });
    if (commandLine.startRun) window.startWhenReady();
    window.show();
    const int result = application.exec();
    g_runningLogic = nullptr;
    return result;
}
