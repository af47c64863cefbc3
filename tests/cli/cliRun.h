#pragma once
// Runs pyrolog-cli as a user does, with its program folder in `home`.

#include <QProcess>
#include <QStringList>

#include <string>

namespace pyrolog::test {

struct TRun {
    int exitCode = -1;
    std::string out, err;
};

// withoutPlatform: QT_QPA_PLATFORM left out of the environment, as on a plain terminal.
inline TRun runCli(const QStringList& args, const std::string& home, bool withoutPlatform = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home));
    if (withoutPlatform) env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

} // namespace pyrolog::test
