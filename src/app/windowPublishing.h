#pragma once
// The main window's publishing on an MQTT broker: the publisher made from [MQTT] of prb.ini, the
// readings and states of the window's session handed to it, the status-bar indicator, and the
// remote commands carried out as the window's own Start, Stop, Save and Annotation are.

#include <memory>
#include <mutex>
#include <string>

#include "core/dataPoint.h"
#include "publish/publisher.h"
#include "publish/sessionFeed.h"

namespace pyrolog::core {
class TConfig;
}
namespace pyrolog::platform {
class TInvoker;
}

namespace pyrolog::app {

class MainWindowLogic;
class MainView;

class WindowPublishing {
public:
    WindowPublishing(MainWindowLogic& logic, MainView& view, core::TConfig& config);
    ~WindowPublishing();

    // Publishing as prb.ini says (again, after the settings changed); off when it is not
    // enabled. A problem (an unusable address) is shown and logged; the window goes on.
    void restart();
    // Publishes what it holds (at most 2 s) and says offline.
    void stop();

    // On the session's recorder thread, for each reading recorded.
    void recorded(int channel, const core::TDataPointV3* reading);
    // The window's 200 ms tick: the probes' states and the indicator.
    void tick();
    void runStarted();
    void runStopped();
    void saving(bool on);

    // "MQTT: off", "MQTT: connected", "MQTT: buffering (12 readings)"; with the last problem in
    // `detail`.
    std::string statusText(std::string* detail = nullptr) const;
    bool publishing() const;

    // Carries out a command of the broker on the main thread and answers it.
    void execute(const publish::RemoteCommand& command);

private:
    std::string refusalReason(const publish::RemoteCommand& command) const;
    void answer(const publish::CommandReply& reply);
    void save(const publish::RemoteCommand& command);

    MainWindowLogic& m_logic;
    MainView& m_view;
    core::TConfig& m_config;
    // Runs the commands on the main thread; what it has not run goes with it.
    std::unique_ptr<platform::TInvoker> m_invoker;
    std::string m_startProblem;
    publish::RunState m_run = publish::RunState::idle;
    int64_t m_runStart = 0;
    bool m_executing = false;

    // Guards the two pointers against the recorder thread, which hands readings over while the
    // main thread may replace them (the main thread reads them without it).
    mutable std::mutex m_publisherLock;
    std::unique_ptr<publish::Publisher> m_publisher;
    std::unique_ptr<publish::SessionFeed> m_feed;
};

} // namespace pyrolog::app
