/*
 * Publishes the window's readings and run state to an MQTT broker and carries out the broker's
 * remote commands on the window's own thread. restart builds a Publisher from the stored settings
 * and a SessionFeed over it. The recorder thread hands readings to the feed through recorded,
 * under m_publisherLock, while the main thread's tick polls the probes and virtual probes and
 * refreshes the publishing status. Commands come in on the publisher's thread, are posted through
 * the invoker to execute, are checked by refusalReason and are answered through the publisher's
 * reply. m_run and m_runStart keep the run state, so a publisher made during a run starts with the
 * current state.
 */
#include "app/windowPublishing.h"

#include <QDir>

#include "app/mainWindowLogic.h"
#include "app/saveProgress.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/DataBuffer.h"
#include "data/asciiExport.h"
#include "platform/invoker.h"
#include "publish/passwordStore.h"

namespace pyrolog::app {

WindowPublishing::WindowPublishing(MainWindowLogic& logic, MainView& view, core::TConfig& config)
    : m_logic(logic), m_view(view), m_config(config),
      m_invoker(std::make_unique<platform::TInvoker>()) {}

WindowPublishing::~WindowPublishing() {
    // The publisher is stopped before the members its command callback reaches (this and
    // m_invoker) are destroyed.
    stop();
}

void WindowPublishing::stop() {
    // Declared before feed so that feed, which was built over *publisher, is destroyed first when
    // this function ends.
    std::unique_ptr<publish::Publisher> publisher;
    std::unique_ptr<publish::SessionFeed> feed;
    {
        // Only the swap is locked, so recorded sees either the old feed or none, never one being
        // freed.
        std::lock_guard g(m_publisherLock);
        publisher.swap(m_publisher);
        feed.swap(m_feed);
    }
    // Outside the lock: the recorder thread never waits for the broker.
    if (publisher) publisher->stop();
}

void WindowPublishing::restart() {
    stop();
    // Cleared so that a disabled configuration shows "MQTT: off" without an old reason as its
    // detail.
    m_startProblem.clear();
    publish::PublisherOptions o;
    o.settings = publish::loadPublishSettings(m_config);
    // No publisher when publishing is disabled or the window shows a file; m_publisher stays null
    // from stop.
    if (!o.settings.enabled || core::globals().viewFileMode) return;
    o.version = core::globals().versionString;
    try {
        const publish::BrokerAddress broker = publish::parseBrokerUrl(o.settings.url);
        const std::string user = o.settings.userName(broker);
        // The store is only read when the settings give a user name for this broker; otherwise
        // o.password stays at its default.
        if (!user.empty()) {
            const publish::PasswordStore store;
            const auto kept = store.read(publish::PasswordStore::account(broker, user));
            o.password = kept.password;
            if (!kept.notice.empty()) core::logEvent("MQTT: " + kept.notice);
        }
        auto publisher = std::make_unique<publish::Publisher>(
            std::move(o), [this](const publish::RemoteCommand& c) {
                // On the publisher's thread: the window takes it on its own thread.
                m_invoker->post([this, c] { execute(c); });
            });
        auto feed = std::make_unique<publish::SessionFeed>(*publisher);
        // The run state the window kept through runStarted, runStopped and saving, so a publisher
        // started mid-run reports it rightly.
        publisher->runChanged(m_run, m_runStart);
        // Installed only after everything above succeeded; if parseBrokerUrl throws, nothing is
        // installed and publishing stays off.
        std::lock_guard g(m_publisherLock);
        m_publisher = std::move(publisher);
        m_feed = std::move(feed);
    } catch (const publish::BrokerUrlError& e) {
        // Kept as the status detail that statusText shows while there is no publisher.
        m_startProblem = e.what();
        core::logEvent(std::string("MQTT: publishing is off: ") + e.what());
        m_view.showMessage(std::string("Publishing is off: ") + e.what());
    }
}

void WindowPublishing::recorded(int channel, const core::TDataPointV3* reading) {
    // Runs on the recorder thread; the lock keeps the feed from being freed by stop during the
    // call.
    std::lock_guard g(m_publisherLock);
    if (m_feed) m_feed->recorded(channel, reading);
}

// The main thread is the only one that replaces the publisher: here it reads the pointers
// without the lock, which only orders them against the recorder thread.

void WindowPublishing::tick() {
    if (m_feed) {
        m_feed->pollProbes(m_logic.session());
        const int probes = m_logic.session().probeCount();
        std::vector<std::string> virtuals;
        // Channels from the probe count up are the virtual ones: with 3 probes and 5 channels,
        // channels 3 and 4 are checked, and only those that have a virtual probe add a
        // description.
        for (int i = probes; i < m_logic.channels().Count(); ++i)
            if (const vprobe::TVProbe* v = m_logic.virtualProbes().probeOfChannel(i))
                virtuals.push_back(v->description);
        m_feed->virtualProbes(probes, virtuals);
    }
    std::string detail;
    const std::string text = statusText(&detail);
    m_view.setPublishingStatus(text, detail);
}

bool WindowPublishing::publishing() const {
    return m_publisher != nullptr;
}

std::string WindowPublishing::statusText(std::string* detail) const {
    if (!m_publisher) {
        if (detail) *detail = m_startProblem;
        return "MQTT: off";
    }
    const publish::PublisherStatus s = m_publisher->status();
    // The detail is the broker and topic prefix, then any problem, dropped-reading count and
    // remote-control note, each on its own line.
    if (detail) {
        *detail =
            m_publisher->broker().text() + ", topics under " + m_publisher->topicPrefix() + "/";
        if (!s.problem.empty()) *detail += "\n" + s.problem;
        if (s.dropped > 0)
            *detail += "\n" + std::to_string(s.dropped) +
                       " readings could not be held for the broker (see the event log)";
        if (s.remoteControl) *detail += "\nRemote control is on";
    }
    return s.text();
}

void WindowPublishing::runStarted() {
    m_run = publish::RunState::running;
    if (m_feed) m_feed->runStarted();
    // The feed knows the start; the window keeps it for a publisher made later.
    m_runStart = publish::epochMs();
}

void WindowPublishing::runStopped() {
    m_run = publish::RunState::idle;
    if (m_feed) m_feed->runStopped();
}

void WindowPublishing::saving(bool on) {
    m_run = on ? publish::RunState::saving : publish::RunState::idle;
    if (m_feed) m_feed->saving(on);
}

void WindowPublishing::answer(const publish::CommandReply& reply) {
    if (m_publisher) m_publisher->reply(reply);
}

// Returns "" when the command may run, else the reason sent back in the refusal; the general
// checks come before the per-command ones.
std::string WindowPublishing::refusalReason(const publish::RemoteCommand& c) const {
    auto& g = core::globals();
    if (g.viewFileMode) return "this window shows a recording";
    if (g.shuttingDown) return "the program is closing";
    if (m_executing) return "another command is under way";
    if (const std::string busy = m_view.remoteBusyReason(); !busy.empty()) return busy;
    if (m_logic.request_start) return "a start is under way";
    if (c.command == "start") {
        if (g.acquiring) return "a run is on already";
        if (m_logic.channels().Count() == 0)
            return "Unable to run, there are no probes configured.";
        // Unsaved new data blocks a start only when the window would ask about it and the command
        // did not say "discard".
        if (m_logic.dataState == tdsNewData && m_logic.confirmDataSave && !c.discard)
            return "the last run's data is not saved: send \"save\" first, or \"start\" with "
                   "\"discard\": true";
    } else if (c.command == "stop") {
        if (!g.acquiring) return "no run is on";
    } else if (c.command == "save") {
        if (g.acquiring) return "a run is on: stop it first";
        if (!m_logic.channels().HaveData() || m_logic.graphView().pointsPresent == 0)
            return noSaveDataText;
    } else if (c.command == "annotate") {
        if (!g.acquiring && m_logic.dataState == tdsNone) return "there is no run to annotate";
    }
    return {};
}

void WindowPublishing::execute(const publish::RemoteCommand& c) {
    if (const std::string why = refusalReason(c); !why.empty()) {
        answer(publish::refusal(c, why));
        return;
    }
    // m_executing is set for the whole command and cleared even on an exception, so refusalReason
    // refuses any other command that reaches execute before this one returns.
    struct Executing {
        bool& flag;
        explicit Executing(bool& f) : flag(f) { flag = true; }
        ~Executing() { flag = false; }
    } executing(m_executing);
    if (c.command == "start") {
        // "discard": the unsaved data goes without the question the window would ask.
        const bool ask = m_logic.confirmDataSave;
        // confirmDataSave is cleared only around this start and then put back, so the window's own
        // setting is kept.
        if (c.discard) m_logic.confirmDataSave = false;
        const bool started = m_logic.startAcquisition(false);
        m_logic.confirmDataSave = ask;
        answer(started ? publish::success(c, "running")
                       : publish::refusal(c, "the run did not start (the window says why)"));
    } else if (c.command == "stop") {
        m_logic.stop();
        answer(publish::success(c, "idle"));
    } else if (c.command == "save") {
        save(c);
    } else if (c.command == "annotate") {
        m_logic.annotation = annotationFromEditor(c.text);
        // Status panel 3 keeps the dropped-data notice while it is shown; the annotation is still
        // stored.
        if (!m_logic.show_datadropped) m_view.setStatusPanel(3, m_logic.annotation);
        answer(publish::success(c, "annotated"));
    }
}

void WindowPublishing::save(const publish::RemoteCommand& c) {
    // Into the folder of the window's last save, under a name of the time (never a name from
    // the broker: a command does not choose where files go).
    QString dir = QString::fromStdString(
        m_config.readString("Main", "SaveDir", QDir::currentPath().toStdString()));
    // Falls back to the current folder when the stored SaveDir no longer exists.
    if (!QDir(dir).exists()) dir = QDir::currentPath();
    const std::string path =
        QDir(dir)
            .filePath(QString::fromStdString(data::fileDateTime(data::dateTimeNow()) + ".dat"))
            .toStdString();
    // The feed reports saving during the write; m_run is idle again afterwards.
    saving(true);
    const SaveOutcome outcome = m_view.saveRecording(m_logic.recordingWriter(path));
    saving(false);
    // Only a saved outcome marks the recording saved and gives the file path; no data, a cancel or
    // any other outcome becomes a refusal with its text.
    if (outcome.kind == SaveOutcome::saved) {
        m_logic.recordingSaved();
        publish::CommandReply r = publish::success(c, "saved");
        r.file = path;
        answer(r);
        return;
    }
    answer(publish::refusal(c, outcome.kind == SaveOutcome::noData      ? noSaveDataText
                               : outcome.kind == SaveOutcome::cancelled ? "the save was cancelled"
                                                                        : outcome.message));
}

} // namespace pyrolog::app
