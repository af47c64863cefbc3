#pragma once
// Runs pyrolog-cli as a user does, with its program folder in `home`.

#include <QProcess>
#include <string>

namespace pyrolog::test {

struct TRun {
    int exitCode = -1;
    std::string out, err;
};

inline TRun runCli(const QStringList& args, const std::string& home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home));
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

} // namespace pyrolog::test
