#pragma once
// Runs pyrolog-cli as a user does, with its program folder in `home`.

#include <QProcessEnvironment>
#include <QStringList>

#include <string>

#include "support/childProcess.h"

namespace pyrolog::test {

struct TRun {
    int exitCode = -1;
    std::string out, err;
};

// withoutPlatform: QT_QPA_PLATFORM left out of the environment, as on a plain terminal.
inline TRun runCli(const QStringList& args, const std::string& home, bool withoutPlatform = false) {
    ChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home));
    if (withoutPlatform) env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// Starts pyrolog-cli without waiting, for tests that act while it runs.
inline void startCli(ChildProcess& p, const QStringList& args, const std::string& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home));
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, args);
}

// Reads standard output into `out` until it holds `text` (at most 30 s); false when it never did.
inline bool waitForOutput(ChildProcess& p, std::string& out, const std::string& text) {
    for (int i = 0; i < 300 && out.find(text) == std::string::npos; ++i)
        if (p.waitForReadyRead(100)) out += p.readAllStandardOutput().toStdString();
    return out.find(text) != std::string::npos;
}

} // namespace pyrolog::test
