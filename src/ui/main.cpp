// Pyrolog: start-up in the order the program relies on (flags and stores first, then the
// optical-disc check, the command line, the single-instance guard, the splash and the windows).
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "app/startup.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/fileUtils.h"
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
        // Scratch files of a run that was killed would pile up beside the program.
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
