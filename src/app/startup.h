#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace pyrolog::app {

struct CommandLine {
    bool viewFileMode = false;
    QString viewFileName;
    bool advancedMode = false;
    bool startRun = false; // "--start": start a run once the probes are online
};

// Every argument, in order: an existing file makes this process a viewer of it (the last one
// wins), "-xA" in any case switches advanced mode on, "--start" starts a run once the probes are
// up, anything else is ignored.
CommandLine parseCommandLine(const QStringList& arguments);

// Puts the parsed command line into the process flags.
void applyCommandLine(const CommandLine& cl);

// The message shown when the program runs from an optical disc.
inline constexpr const char* copyToDiskMessage =
    "Please copy the Pyrolog file to a directory on the hard disk drive.";

// Text of the one report for errors nobody else handled.
QString unhandledErrorText(const QString& message);

// One acquisition instance per application title and program folder. The first instance holds a
// lock file; once its main window is shown it listens on a local socket, and a later instance that
// finds the lock taken asks it, through that socket, to come to the front, and then ends with exit
// code 2. A later instance that finds nobody listening (the first has not shown its window yet)
// goes on starting. Viewers never use the guard.
class SingleInstanceGuard : public QObject {
public:
    explicit SingleInstanceGuard(const QString& applicationTitle, const QString& programDir);
    ~SingleInstanceGuard() override;

    enum class Result { First, HandedOver, Unguarded };
    // First: this process holds the guard. HandedOver: another instance was asked to come to the
    // front; end with exit code 2. Unguarded: another holds the lock but did not answer.
    Result acquire();
    // Called when the main window is first shown: answer later instances by calling `raise`.
    bool listen(std::function<void()> raise);

    static constexpr int handedOverExitCode = 2;
    // The name of the lock and of the local socket.
    static QString keyFor(const QString& applicationTitle, const QString& programDir);

private:
    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    std::function<void()> m_raise;
};

} // namespace pyrolog::app
