// Pyrolog: start-up in the order the program relies on (flags and stores first, then the
// optical-disc check, the command line, the single-instance guard, the splash and the windows).
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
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
app::MainWindowLogic* g_runningLogic = nullptr;

// Errors that escape an event handler end in the one report instead of ending the program.
class Application : public QApplication {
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

// PYROLOG_PICTURES="SECONDS=FILE.png;...": the window (with the splash while it shows) is drawn
// into each file that many seconds after start, for the manual's pictures; made off screen too.
void schedulePictures(QWidget& window, QWidget* splash) {
    const QString list = qEnvironmentVariable("PYROLOG_PICTURES");
    for (const QString& item : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        bool ok = false;
        const double seconds = item.left(eq).toDouble(&ok);
        if (eq < 0 || !ok || seconds < 0) {
            core::logEvent("PYROLOG_PICTURES: \"" + item.toStdString() + "\" is not SECONDS=FILE");
            continue;
        }
        const QString file = item.mid(eq + 1);
        QTimer::singleShot(int(seconds * 1000), &window, [&window, splash, file] {
            QPixmap picture = window.grab();
            if (splash && splash->isVisible()) {
                QPainter p(&picture);
                p.drawPixmap((picture.width() - splash->width()) / 2,
                             (picture.height() - splash->height()) / 2, splash->grab());
            }
            if (!picture.save(file))
                core::logEvent("PYROLOG_PICTURES: cannot write " + file.toStdString());
        });
    }
}

} // namespace

namespace {

// Offers to save the readings of each run an ended program left unsaved (a killed process, a save
// that failed); a run declined goes, a run not saved now is offered again at the next start.
void offerRecovery(const std::string& dir) {
    const QString title = QApplication::applicationName();
    bool anyKept = false;
    for (const data::LeftRun& run : data::leftRuns(dir)) {
        QStringList probes;
        std::vector<std::string> files;
        for (const data::LeftChannel& c : run.channels) {
            probes << QString::fromStdString(c.probe);
            files.push_back(c.scratchFile);
        }
        const QString started = run.started.empty() ? QStringLiteral("at an unknown time")
                                                    : QString::fromStdString(run.started);
        const QString question =
            QStringLiteral("Pyrolog ended before the readings of a run were saved (started %1; "
                           "%2). Save them now?\n\nOtherwise they are deleted.")
                .arg(started, probes.join(QStringLiteral(", ")));
        if (QMessageBox::question(nullptr, title, question, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
            data::discardLeftRun(run);
            continue;
        }
        QString stamp = started;
        stamp.replace(':', ' ');
        const QString suggested =
            QDir(QString::fromStdString(dir))
                .filePath(QStringLiteral("Recovered %1.dat")
                              .arg(run.started.empty() ? QStringLiteral("run") : stamp));
        const QString file = QFileDialog::getSaveFileName(
            nullptr, QStringLiteral("Save"), suggested, QStringLiteral("Data files (*.dat)"));
        if (file.isEmpty()) {
            anyKept = true;
            continue;
        }
        std::string error;
        if (data::saveRecoveredRun(files, file.toStdString(), error)) {
            data::discardLeftRun(run);
            core::logEvent("Recovered an unsaved run into \"" + file.toStdString() + "\".");
        } else {
            anyKept = true;
            QMessageBox::warning(
                nullptr, title,
                QStringLiteral("The readings could not be saved to %1: %2\n\nThey stay in %3 and "
                               "are offered again at the next start.")
                    .arg(file, QString::fromStdString(error), QString::fromStdString(dir)));
        }
    }
    // What ended processes left besides: temporary files, and (when no run waits any more)
    // empty scratch files and descriptions without readings.
    const auto removed =
        anyKept ? data::removeStaleTemporaryFiles(dir) : data::removeStaleScratchFiles(dir);
    for (const std::string& f : removed)
        core::logEvent("Removed \"" + f + "\", left by a program that has ended.");
}

} // namespace

int main(int argc, char* argv[]) {
    Application application(argc, argv);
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
    const app::CommandLine commandLine = app::parseCommandLine(args);
    app::applyCommandLine(commandLine);

    std::unique_ptr<app::SingleInstanceGuard> guard;
    std::unique_ptr<ui::SplashScreen> splash;
    if (!g.viewFileMode) {
        guard = std::make_unique<app::SingleInstanceGuard>(
            QString::fromStdString(g.applicationTitle), QString::fromStdString(g.exeDir));
        if (guard->acquire() == app::SingleInstanceGuard::Result::HandedOver)
            return app::SingleInstanceGuard::handedOverExitCode;
        // The readings of a run whose program ended before they were saved are offered for
        // saving; what is not kept goes, so that nothing piles up.
        offerRecovery(g.exeDir);
        splash = std::make_unique<ui::SplashScreen>(QString::fromStdString(g.versionString));
        splash->show();
        splash->repaint();
    }

    ui::MainWindow window;
    window.onProgress = [&splash](const QString& text) {
        if (splash) splash->setMessage(text);
    };
    window.onFirstShown = [&] {
        if (guard) guard->listen([&window] { window.bringToFront(); });
    };
    // Told to end (SIGTERM, logout): no question waits for an answer; the readings not saved are
    // kept for recovery at the next start.
    platform::TTerminationRequest endRequest([&window] { window.terminate(); });
    g_runningLogic = &window.logic();
    std::atexit([] {
        if (g_runningLogic) g_runningLogic->emergencyStop();
    });
    if (commandLine.startRun) window.startWhenReady();
    schedulePictures(window, splash.get());
    window.show();
    // An end asked for while the window was being shown (a message box of its first showing)
    // does not wait for the event loop.
    const int result = window.terminating() ? 0 : application.exec();
    window.finishTermination();
    g_runningLogic = nullptr;
    return result;
}
