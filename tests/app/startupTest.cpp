/*
 * Tests the start-up helpers: command-line parsing, the exact unhandled-error text and, when
 * PYROLOG_BIN is defined, single-instance behaviour by running the real program as child
 * processes. Each child gets its own PYROLOG_HOME and the offscreen Qt platform, so no display is
 * needed and runs stay apart. The first instance must be accepting connections on its local-socket
 * key before a second is started. Only then is a hand-over expected. A viewer given a file, and an
 * instance under another home folder, are expected to keep running alongside.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>

#include "app/startup.h"
#include "core/globals.h"
#include "support/childProcess.h"
#include "support/tempDir.h"

using namespace pyrolog::app;
using pyrolog::test::TempDir;

// Switches are matched in any letter case: "-xa", "-XA" and "-xA" all turn advanced mode on, while
// "-x" alone does not. An unknown "-SM" and a path that does not exist are ignored without error.
TEST(CommandLine, FilesMakeAViewerAndAdvancedSwitchInAnyCase) {
    TempDir dir;
    dir.write("a.dat", "x");
    dir.write("b.dat", "y");
    struct Case {
        QStringList args;
        bool viewer;
        QString file;
        bool advanced;
    };
    const QString a = QString::fromStdString(dir.file("a.dat"));
    const QString b = QString::fromStdString(dir.file("b.dat"));
    const Case cases[] = {
        {{}, false, {}, false},
        {{"-xa"}, false, {}, true},
        {{"-XA"}, false, {}, true},
        {{"-xA", "-SM", "/no/such/file.dat"}, false, {}, true},
        {{"-x"}, false, {}, false},
        {{a}, true, a, false},
        {{a, "-Xa", b}, true, b, true},                          // the last file wins
        {{QString::fromStdString(dir.str())}, false, {}, false}, // a folder is not a file
    };
    // Each failure message carries the joined arguments, so a failing row can be told apart.
    for (const Case& c : cases) {
        const CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.viewFileMode, c.viewer) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.viewFileName, c.file) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.advancedMode, c.advanced) << c.args.join(' ').toStdString();
    }
}

// The exact string, including the escaped quotes around the message.
TEST(UnhandledError, ReportTextIsExact) {
    EXPECT_EQ(unhandledErrorText("Disk full").toStdString(),
              "Pyrolog has encountered an error: \"Disk full\". Please save your data and restart "
              "Pyrolog. If the problem persists, please contact Halvorn applications support.");
}

#ifdef PYROLOG_BIN
namespace {
// Copies the test's own environment and overrides only the home folder and the platform. Anything
// else the program reads from the environment stays as it is.
QProcessEnvironment envFor(const TempDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home.str()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
} // namespace

TEST(SingleInstance, SecondAcquisitionInstanceHandsOverAndExitsTwo) {
    TempDir home;
    pyrolog::test::ChildProcess first;
    first.setProcessEnvironment(envFor(home));
    first.start(PYROLOG_BIN, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The first answers once its window is shown; until then a second one would keep running.
    const QString key = SingleInstanceGuard::keyFor(
        "Pyrolog " + QString::fromStdString(pyrolog::core::makeVersionString()),
        QString::fromStdString(home.str()));
    bool listening = false;
    // At most 300 tries, each up to a 100 ms connect wait plus a 50 ms pause, which is about 45 s
    // before giving up.
    for (int i = 0; i < 300 && !listening; ++i) {
        QLocalSocket probe;
        probe.connectToServer(key);
        listening = probe.waitForConnected(100);
        if (!listening) QThread::msleep(50);
    }
    ASSERT_TRUE(listening) << first.readAllStandardError().toStdString();
    pyrolog::test::ChildProcess second;
    second.setProcessEnvironment(envFor(home));
    second.start(PYROLOG_BIN, {});
    // Run against the same home while the first is listening, the second ends by itself within 20
    // s with code 2, and the first keeps running.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 2) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(first.running());

    // A viewer never takes part, whatever runs.
    TempDir data;
    data.write("run.dat", "[Header]\n");
    pyrolog::test::ChildProcess viewer;
    viewer.setProcessEnvironment(envFor(home));
    viewer.start(PYROLOG_BIN, {QString::fromStdString(data.file("run.dat"))});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    // Still alive after 1.5 s means the viewer did not hand over and exit. It is then killed and
    // reaped.
    EXPECT_FALSE(viewer.waitForFinished(1500)) << "the viewer keeps running";
    viewer.kill();
    viewer.waitForFinished(2000);

    // An end request closes the first like its window's close: the window keys are written.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    const std::string ini = home.read("prb.ini");
    for (const char* key : {"WinMax=", "Width=", "DesktopWidth=", "AdvancedMode="})
        EXPECT_NE(ini.find(key), std::string::npos) << key << " in\n" << ini;

    // Another program folder is another installation: no hand-over.
    TempDir otherHome;
    pyrolog::test::ChildProcess third;
    third.setProcessEnvironment(envFor(otherHome));
    third.start(PYROLOG_BIN, {});
    ASSERT_TRUE(third.waitForStarted(5000));
    // A different home gives a different key, so this third instance is still running after 1.5 s.
    EXPECT_FALSE(third.waitForFinished(1500));
    third.terminate();
    third.waitForFinished(2000);
}
#endif
