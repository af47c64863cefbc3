/*
 * Drives the main window: it connects the probes through the session, builds one graph channel per
 * probe plus the virtual channels, starts and stops runs, and checks and applies the graph rate.
 * Probe threads never touch the window directly. They post messages, or queue parameter sets under
 * a lock, and onMessage handles these on the window thread. The periodic onTimer refreshes the
 * read-outs and the status bar, repaints the graph, and carries out starts and rate changes that
 * were requested earlier. Whenever channels are torn down, the probe threads are stopped and
 * queued readings drained first. Unsaved data is offered for saving before a disconnect, reboot or
 * close.
 */
#include "app/mainWindowLogic.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "app/startup.h"
#include "core/clockText.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/DataBuffer.h"
#include "data/scratchRecovery.h"
#include "operations/interfaceDevice.h"
#include "params/prbParams.h"
#include "platform/tick.h"

namespace pyrolog::app {

namespace {

// Compares case-insensitively by upper-casing both strings. An empty part is always found.
bool contains(const std::string& text, const std::string& part) {
    std::string a = text, b = part;
    for (char& c : a)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : b)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// The probe button of a probe that reported its parameters: its serial number, unless its name
// marks a version error.
std::string runningCaption(const probe::ProbeSnapshot& probe) {
    // probe.params is dereferenced without a check, so callers pass only probes that have reported
    // their parameters.
    const std::string& name = probe.params->strings.probeName;
    return contains(name, "VER-ERR") ? name : probe.id();
}

} // namespace

// The link is added only when it differs from the id. For example, id "A1" on link "COM3" gives
// "A1 (COM3) lost since " followed by the clock text.
std::string lostProbeText(const probe::ProbeSnapshot& probe) {
    return probe.id() + (probe.id() == probe.link ? "" : " (" + probe.link + ")") + " lost since " +
           core::clockText(probe.lostSinceMs);
}

namespace {

// Clears a flag on every way out of a scope.
struct FlagGuard {
    bool& flag;
    // Sets the flag as soon as the guard is made, so code that checks the flag sees it for the
    // whole scope.
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

struct Busy {
    MainView& view;
    // Keeps the view marked busy for the lifetime of the guard, including early returns.
    explicit Busy(MainView& v) : view(v) { view.setBusy(true); }
    ~Busy() { view.setBusy(false); }
};

} // namespace

MainWindowLogic::MainWindowLogic(MainView& view, core::TConfig& config)
    : m_view(view), m_config(config) {
    // The graph view keeps references to m_channels and m_graphParams, so those members have to
    // outlive it.
    m_muxes = std::make_unique<WindowMuxes>(*this);
    m_graphView = std::make_unique<GraphView>(m_channels, m_graphParams);
    m_publishing = std::make_unique<WindowPublishing>(*this, m_view, m_config);
    m_session.setProbeCallbacks(probeCallbacks());
    // Every channel's recording is the session's: a channel asks it for each change.
    m_channels.recordingWriter = [this](const data::TDiskDataBuffer* recording,
                                        const std::function<void(data::TDiskDataBuffer&)>& change) {
        m_session.changeRecording(recording, change);
    };
    // A probe slower than the graph repeats each reading to keep the graph's time base.
    m_session.setRepeatSlowReadings(true);
    // The recorder callback runs on the recorder thread. Each reading is first counted for the
    // graph, then handed to publishing.
    m_session.setRecorder([this](int channel, const core::TDataPointV3* reading,
                                 const data::TDiskDataBuffer* recording) {
        recordReading(reading, recording);
        m_publishing->recorded(channel, reading);
    });
}

MainWindowLogic::~MainWindowLogic() {
    // Delivery off and the threads ended before the channels go: no reading reaches a channel
    // that is being freed, and no channel reads a thread that still runs.
    m_session.setReading(false);
    m_session.stopProbes();
    m_session.setRecorder({});
    m_publishing->stop();
    // The channels are dropped only after delivery is off and the probes have stopped; the
    // multiplexers go last, after the session has shut down.
    dropChannels();
    m_session.shutdown();
    m_muxes.reset();
}

void MainWindowLogic::dropChannels() {
    // Recordings leave the session before the channels that own them are cleared.
    m_session.removeRecordings();
    m_channels.Clear();
}

std::string MainWindowLogic::scratchDir() const {
    // Scratch recordings are kept in the program's own directory.
    return core::globals().exeDir;
}

// ---- lifecycle

void MainWindowLogic::firstShowing() {
    auto& g = core::globals();
    // Each confirmation defaults to on when the setting is missing.
    confirmDataSave = m_config.readBool("Main", "confirmDataSave", true);
    confirmStopProbe = m_config.readBool("Main", "confirmStopProbe", true);
    confirmDisconnect = m_config.readBool("Main", "confirmDisconnect", true);
    m_graphParams.LoadFrom(m_config);
    // Each probe derives its repeat ratio from this rate when a reading arrives; nothing of the
    // probe threads' own records is touched from here.
    m_graphParams.onUserRateChanged = [](double rate) {
        params::TProbeParams::setGraphUserRate(rate);
    };
    params::TProbeParams::setGraphUserRate(m_graphParams.FuserRate);
    // The time base is in milliseconds per point; for example, a rate of 10 gives 100 ms.
    setTimeBase(1000.0 / m_graphParams.FuserRate);
    m_view.showRate(rateListIndex(m_graphParams.FuserRate));
    m_view.setStatusPanel(1, "IDLE");
    // In view-file mode start, connection, rate and save are disabled, and no probe is connected.
    if (g.viewFileMode) {
        CommandState viewer;
        viewer.start = viewer.connection = viewer.rateBox = viewer.save = false;
        m_view.setCommands(viewer);
        // Nothing to show (a header that is no recording, no channel that can be read): the
        // messages were shown, the viewer ends.
        if (!loadRecording(g.viewFileName)) m_view.endProgram();
        return;
    }
    setCommandsIdle();
    // Probes are watched while no run is on as well: the computer stays awake from here.
    m_view.keepAwake(true);
    m_publishing->restart();
    // Default multiplexers open their ports without the reboot question. The posted message defers
    // the start-up connection until the window's message loop handles it.
    if (m_muxes->connectDefaults()) openPorts(false);
    m_view.postToSelf(WM_STARTUP_CONNECTION, 0, 0);
}

void MainWindowLogic::onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The multiplexers see every message first; one they handle goes no further.
    if (m_muxes->onMessage(message, wParam, lParam)) return;
    switch (message) {
    case WM_STARTUP_CONNECTION:
        // Nothing is done while shutting down, or when a multiplexer is already connected.
        if (core::globals().shuttingDown || core::globals().muxConnected) break;
        m_muxes->startupConnection();
        if (core::globals().muxConnected) break; // a multiplexer announced meanwhile connected
        ChangeConnections(false, true);
        break;
    case probe::WM_PROBE_RUNNING:
        probeRunning(static_cast<int>(wParam));
        break;
    case WM_PROBE_PARAMS:
        applyProbeParams(static_cast<int>(wParam));
        break;
    case WM_PROBE_RATE_OFFER:
        // The first probe of a program run that reads its rate gives the graph its rate, unless
        // the user picked one already.
        if (!m_graphRateSet && int(wParam) < m_session.probeCount()) {
            const auto probe = m_session.snapshot(int(wParam));
            if (!probe) break;
            m_graphRateSet = true;
            const double rate = probe->params->FuserRate;
            if (rate > 0 && !core::globals().userRateChosen) {
                m_graphParams.SetuserRate(rate);
                setTimeBase(1000.0 / rate);
                m_view.showRate(rateListIndex(rate));
            }
        }
        break;
    case probe::WM_PROBE_DETECT_FAILED:
    default:
        break;
    }
}

bool MainWindowLogic::closeQuery() {
    // The save question comes only after the stop question is accepted, because && stops at the
    // first false.
    return askStopAcquisition() && askSaveNewData(false);
}

void MainWindowLogic::closing() {
    auto& g = core::globals();
    Busy busy(m_view);
    // Each channel's shown state is written as "enabled<i>", which buildDisplayChannels reads
    // back.
    for (int i = 0; i < m_channels.Count(); ++i)
        m_config.writeBool("graph", "enabled" + std::to_string(i), m_graphView->channelShown(i));
    if (g.muxMode) m_muxes->restoreAnalog();
    m_view.setStatusPanel(3, "Shutting down...");
    // The reboot warning is off while the ports close, then restored afterwards.
    const bool warn = g.warnOnReboot;
    g.warnOnReboot = false;
    closePorts(false, true);
    m_publishing->stop();
    // From here on, openPorts and buildDisplayChannels return at once.
    g.shuttingDown = true;
    m_muxes->destroy();
    g.warnOnReboot = warn;
    m_graphParams.SaveTo(m_config);
}

void MainWindowLogic::emergencyStop() {
    core::globals().shuttingDown = true;
    m_session.setReading(false);
    m_session.stopProbes();
    // The channels keep their data; the probes they name are about to go.
    for (int i = 0; i < m_channels.Count(); ++i)
        m_channels.Get(i)->setProbe({});
    m_session.setRecorder({});
    m_publishing->stop();
    m_session.shutdown();
}

// ---- connections

void MainWindowLogic::ConnectionItemClick() {
    // Only a Yes goes on to disconnect; any other reply cancels.
    if (confirmDisconnect &&
        askDisconnectWindow(m_view.questions(), m_config, confirmDisconnect).button !=
            QuestionButton::Yes)
        return;
    ChangeConnections(false);
}

void MainWindowLogic::ChangeConnections(bool suppressWarning, bool startup) {
    // A call made while a change is already running returns at once.
    if (in_change) return;
    FlagGuard changing(in_change);
    auto& g = core::globals();
    // The unit question is asked once per program run. If the unit changed, the graph parameters
    // are told.
    if (!units_asked_for) {
        units_asked_for = true;
        const bool before = g.useFahrenheit;
        chooseUnits(m_view.units(), m_config);
        if (before != g.useFahrenheit) m_graphParams.displayUnitChanged(g.useFahrenheit);
    }
    // During a run the connections are left alone; the unit question above still happens.
    if (g.acquiring) return;
    // Without the reboot question (a lost connection, a renewed interface device) the readings
    // not saved are still offered for saving before the channels go.
    if (suppressWarning && !askSaveNewData(false)) return;
    // If closing is declined, nothing else changes.
    if (!closePorts(suppressWarning, true)) return;
    m_view.closeProbeStatistics(); // its columns are the probes that go now
    m_view.setStatusPanel(3, "");
    m_muxes->destroy();
    // [Main] StartupPortSetup=0: the start-up opens the ports [Ports] lists without asking. With
    // none listed it would connect nothing: the dialog is offered, saying why.
    const bool ask =
        !startup || m_config.readBool("Main", "StartupPortSetup", true) || m_config.ports().empty();
    if (startup && m_config.ports().empty()) {
        core::logEvent(noConnectionText);
        m_view.setStatusPanel(3, noConnectionText);
    }
    // The dialog repeats while a chosen multiplexer fails to connect. Cancelling it leaves the
    // ports closed and only refreshes the commands.
    for (;;) {
        if (!ask) {
            g.muxMode = false;
            break;
        }
        if (!m_view.runPortSetup()) {
            updateStartEnabled();
            return;
        }
        if (const auto choice = m_view.muxChoice()) {
            if (!m_muxes->connectChosen(*choice)) continue; // reported: the dialog again
        } else {
            g.muxMode = false;
        }
        break;
    }
    openPorts(false);
    if (g.shuttingDown) return;
    m_view.refreshGraph();
}

// Returns false when shutting down, when the reboot question is declined, or when the multiplexers
// refuse to open, in which case the ports are closed again and multiplexer mode is left.
bool MainWindowLogic::openPorts(bool warn) {
    auto& g = core::globals();
    if (g.shuttingDown) return false;
    if (warn && !askRebootProbes()) return false;
    Busy busy(m_view);
    if (g.muxMode) {
        if (!m_muxes->beforeOpen()) {
            closePorts(false, true);
            g.muxMode = false;
            return false;
        }
        // In multiplexer mode the configured port list is cleared and the links come from the
        // multiplexers.
        m_config.ClearPorts();
        for (const acquisition::LinkDescription& link : m_muxes->portLinks())
            m_session.connect(link);
    } else {
        // A port that fails to connect is reported, and the remaining ports are still tried.
        for (const std::string& name : m_config.ports()) {
            try {
                m_session.connect(
                    acquisition::LinkDescription::serial(name, m_config.portDevice(name)));
            } catch (const std::exception& e) {
                m_view.showMessage(std::string("Unable to create comm task: ") + e.what());
            }
        }
    }
    // Channels are built after every link is connected and before the probe threads start.
    buildDisplayChannels();
    m_session.startProbes();
    if (g.muxMode) m_muxes->afterStart(Baudchange_event);
    updateStartEnabled();
    m_view.showRate(rateListIndex(m_graphParams.FuserRate));
    return true;
}

// These callbacks can run on probe threads, so they only post messages or queue under a lock; the
// window thread does the rest in onMessage.
acquisition::ProbeCallbacks MainWindowLogic::probeCallbacks() {
    acquisition::ProbeCallbacks c;
    c.post = [this](uint32_t m, uintptr_t w, intptr_t l) { m_view.postToSelf(m, w, l); };
    c.rateKnown = [this](int channel) {
        m_view.postToSelf(WM_PROBE_RATE_OFFER, static_cast<uintptr_t>(channel), 0);
    };
    c.paramsChanged = [this](int channel, std::shared_ptr<const params::TProbeParams> params,
                             probe::TCallbackReason reason) {
        {
            // The posted message carries only the channel number; applyProbeParams collects every
            // set queued for that channel.
            std::lock_guard g(m_pendingParamsLock);
            m_pendingParams.push_back({channel, std::move(params), reason});
        }
        m_view.postToSelf(WM_PROBE_PARAMS, static_cast<uintptr_t>(channel), 0);
    };
    c.baudChange = &Baudchange_event;
    return c;
}

bool MainWindowLogic::closePorts(bool suppressWarning, bool clearChannels) {
    auto& g = core::globals();
    // The reboot question is asked only when the warning is on, not suppressed, and at least one
    // probe exists.
    if (g.warnOnReboot && !suppressWarning && m_session.probeCount() > 0 && !askRebootProbes())
        return false;
    if (g.muxMode) m_muxes->beforeClose();
    Busy busy(m_view);
    // The run stops before the probe threads are stopped.
    stop();
    // The threads end before the channels let go of them.
    m_session.stopProbes();
    if (clearChannels) {
        // Queued readings reach the old channels before those channels are dropped.
        m_session.drain();
        dropChannels();
        m_graphView->pointsPresent = 0;
        m_graphView->leftPoint = 0;
        m_redrawNeeded = true; // the old traces go from the picture at the next tick
    } else {
        // The channels keep their data; they no longer have a probe.
        for (int i = 0; i < m_channels.Count(); ++i)
            m_channels.Get(i)->setProbe({});
    }
    // Parameter sets still queued by the ended threads are discarded after the probes close.
    m_session.closeProbes();
    {
        // What the ended threads loaded is for channels they no longer feed.
        std::lock_guard g(m_pendingParamsLock);
        m_pendingParams.clear();
    }
    m_virtual.disconnect(m_session);
    buildChannelControls();
    m_view.refreshGraph();
    updateStartEnabled();
    return true;
}

void MainWindowLogic::ResetProbes() {
    // Closes the ports, clearing the channels, then reopens them; in multiplexer mode the
    // multiplexers are also power-cycled. The data state goes back to none.
    if (!closePorts(false, true)) return;
    openPorts(false);
    if (core::globals().muxMode) m_muxes->powerCycle();
    dataState = tdsNone;
    m_view.setStatusPanel(0, "NO DATA");
}

void MainWindowLogic::onPowerEvent(int event) {
    // Events 4 and 6 close the links but keep the channel data. Event 6 also tells the user to
    // restart. Event 7 reopens the ports at once or asks first; any other event is ignored.
    switch (event) {
    case 4:
        // The channels keep their data; only the links close.
        closePorts(true, false);
        break;
    case 6:
        closePorts(true, false);
        m_view.showMessage("Pyrolog has detected that the computer went to sleep unexpectedly. To "
                           "restore connections to the probes, please close and restart Pyrolog.");
        break;
    case 7: {
        // Industrial multiplexers are meant to be reconnected unattended.
        if (core::globals().muxMode && m_muxes->rateLimits().allIndustrial) {
            openPorts(false);
            break;
        }
        Question q;
        q.text = "Pyrolog has closed connections to the probes in response to thecomputer going to "
                 "sleep. Reconnect and reboot probes?";
        q.buttons = {QuestionButton::Yes, QuestionButton::No};
        q.boxText.clear();
        // Only Yes reopens the ports.
        if (m_view.questions().ask(q).button == QuestionButton::Yes) openPorts(false);
        break;
    }
    default:
        break;
    }
}

void MainWindowLogic::buildDisplayChannels() {
    if (core::globals().shuttingDown) return;
    // For example, three existing channels and two probes: channels 0 and 1 take the new probes
    // and channel 2 is left as it is.
    if (m_channels.Count() > 0) {
        // Ports reopened after a power event: the same channels take the new probes.
        for (int i = 0; i < std::min(m_channels.Count(), m_session.probeCount()); ++i)
            m_channels.Get(i)->setProbe(m_session.probe(i));
    } else {
        for (int i = 0; i < m_session.probeCount(); ++i) {
            const acquisition::ProbeRef probe = m_session.probe(i);
            // The session makes each channel's recording from the description channelRecording
            // builds, using the scratch directory.
            auto channel = std::make_unique<graph::TRtGraphBuffer>(
                m_session.makeRecording(i, graph::channelRecording(probe.snapshot().get(), false, i,
                                                                   m_graphParams, scratchDir())),
                probe, false, m_graphParams.FGraphType, m_graphView->Scales, i, m_graphParams,
                &m_config);
            m_channels.Add(std::move(channel));
        }
    }
    // Every message the virtual channels return is shown to the user.
    for (const std::string& m : m_virtual.connect(m_session, m_channels,
                                                  {m_graphParams.FGraphType, m_graphView->Scales,
                                                   m_graphParams, scratchDir(), &m_config},
                                                  virtualProbeFile(), m_config))
        m_view.showMessage(m);
    for (int i = 0; i < m_channels.Count(); ++i)
        m_graphView->setChannelShown(
            i, m_config.readBool("graph", "enabled" + std::to_string(i), true));
    buildChannelControls();
}

void MainWindowLogic::buildChannelControls() {
    m_view.rebuildChannelControls(m_channels.Count());
    for (int i = 0; i < m_channels.Count(); ++i) {
        graph::TRtGraphBuffer* ch = m_channels.Get(i);
        const auto probe = ch->probeSnapshot();
        const bool online = probe && probe->online();
        const bool real = probe && !ch->isVirtual();
        // Channels made anew for probes already running (a new buffer size) keep their names.
        const std::string caption = !real    ? ch->probe_desc
                                    : online ? runningCaption(*probe)
                                             : probe->portName;
        const std::string hint =
            ch->isVirtual() ? m_virtual.readoutHint(i)
                            : probeButtonHint(online ? probe->params.get() : nullptr, real);
        m_view.setProbeButton(i, caption, hint, !m_graphView->channelShown(i));
    }
}

void MainWindowLogic::probeRunning(int channel) {
    // The channel has to be valid both as a probe index and as a channel index.
    if (channel < 0 || channel >= m_session.probeCount() || channel >= m_channels.Count()) return;
    const auto probe = m_session.snapshot(channel);
    if (!probe) return;
    m_view.setProbeButton(channel, runningCaption(*probe),
                          probeButtonHint(probe->params.get(), true),
                          !m_graphView->channelShown(channel));
    // During a run the graph rate is checked again; otherwise the channel is prepared without
    // starting a run.
    if (graphing)
        applyGraphRate();
    else
        m_channels.Get(channel)->PrepareStart(*probe->params, false);
}

void MainWindowLogic::applyProbeParams(int channel) {
    std::vector<PendingParams> mine;
    {
        std::lock_guard g(m_pendingParamsLock);
        // The stable partition keeps other channels' entries, in order, at the front. For example,
        // the queue [1:a, 2:b, 1:c] for channel 1 leaves [2:b] and takes [a, c] in arrival order.
        // The entries are removed even if the channel then rejects them, so they never pile up.
        const auto rest = std::stable_partition(
            m_pendingParams.begin(), m_pendingParams.end(),
            [channel](const PendingParams& p) { return p.channel != channel; });
        std::move(rest, m_pendingParams.end(), std::back_inserter(mine));
        m_pendingParams.erase(rest, m_pendingParams.end());
    }
    // The channels may have been made anew since (a new connection): only a channel that still
    // shows this probe takes them.
    if (channel < 0 || channel >= m_channels.Count() || channel >= m_session.probeCount()) return;
    graph::TRtGraphBuffer* ch = m_channels.Get(channel);
    // Virtual channels are skipped, as are channels whose probe is no longer the session's probe
    // at that index.
    if (ch->isVirtual() || !ch->probe() || ch->probe() != m_session.probe(channel)) return;
    for (const PendingParams& p : mine)
        ch->paramCallback(*p.params, p.reason);
}

void MainWindowLogic::updateStartEnabled() {
    CommandState s;
    // Start needs configured ports or multiplexer mode, at least one probe and one channel, and no
    // run in progress.
    const bool can = (!m_config.ports().empty() || core::globals().muxMode) &&
                     m_session.probeCount() > 0 && m_channels.Count() > 0;
    s.start = can && !core::globals().acquiring;
    s.stop = core::globals().acquiring.load();
    s.connection = !core::globals().acquiring;
    s.annotation = core::globals().acquiring || dataState != tdsNone;
    s.rateBox = !core::globals().acquiring;
    s.advancedItem = !core::globals().acquiring && !core::globals().serviceMode;
    m_view.setCommands(s);
}

void MainWindowLogic::setCommandsIdle() {
    updateStartEnabled();
}

void MainWindowLogic::showLostProbes(const std::vector<std::string>& lost) {
    std::string text;
    // Entries are joined with "; ". The status is rewritten only when the text changes.
    for (const std::string& l : lost)
        text += (text.empty() ? "" : "; ") + l;
    if (text == m_lostProbesText) return;
    m_lostProbesText = text;
    updateStatusText();
}

void MainWindowLogic::updateStatusText() {
    if (core::globals().shuttingDown) return;
    // Priority order: lost probes, then dropped readings, then the multiplexer status when there
    // is no annotation and a multiplexer is connected, and otherwise the annotation.
    if (!m_lostProbesText.empty())
        m_view.setStatusPanel(3, m_lostProbesText);
    else if (show_datadropped)
        m_view.setStatusPanel(3, "Some readings were lost. Click for details.");
    else if (annotation.empty() && core::globals().muxConnected)
        m_view.setStatusPanel(3, m_muxes->statusText());
    else
        m_view.setStatusPanel(3, annotation);
}

// ---- runs

void MainWindowLogic::startStopClicked() {
    if (core::globals().acquiring) {
        stop();
    } else {
        // Starting is deferred: onTimer calls startAcquisition at its next tick.
        request_start = true;
        m_view.setStartButton(StartButton::starting);
    }
}

void MainWindowLogic::setTimeBase(double msPerPoint) {
    m_graphView->setTimeBase(msPerPoint);
}

bool MainWindowLogic::startAcquisition(bool macro) {
    auto& g = core::globals();
    // The macro's unattended cycle starts each run without a question.
    if (!macro && !askSaveNewData(false)) return false;
    if (!m_loadedFile.empty()) {
        m_loadedFile.clear();
        // The loaded file's fake channels are removed from the last index down, so each Delete
        // leaves the indices still to visit unchanged.
        for (int i = m_channels.Count() - 1; i >= 0; --i)
            if (m_channels.Get(i)->fake()) {
                m_session.removeRecording(i);
                m_channels.Delete(i);
            }
    }
    if (m_channels.Count() == 0) {
        m_view.showMessage("Unable to run, there are no probes configured.");
        return false;
    }
    // A rejected rate also clears any pending start request.
    if (!applyGraphRate()) {
        request_start = false;
        return false;
    }
    m_graphView->startRun(1000.0 / m_graphParams.FuserRate);
    // The recorder thread takes the run's start time from its first reading.
    getStartTime = true;
    // This has to run before acquiring is set, because rebuildChannelsIfNeeded does nothing during
    // a run.
    rebuildChannelsIfNeeded();
    g.acquiring = true;
    m_session.clearRecordings();
    for (int i = 0; i < m_channels.Count(); ++i) {
        graph::TRtGraphBuffer* ch = m_channels.Get(i);
        if (ch->isVirtual()) {
            m_virtual.prepareStart(*ch, i, true);
        } else if (const auto probe = ch->probeSnapshot()) {
            ch->changeRecording([id = probe->id()](data::TDiskDataBuffer& b) { b.SetProbeId(id); });
            ch->PrepareStart(*probe->params, true);
            m_session.setSaveOnlyPeaks(ch->probeIndex(), m_graphParams.saveOnlyPeaks);
        }
    }
    // Each channel's run is described beside its scratch file: should the program be killed, the
    // next start offers the readings for saving as the probes' own.
    if (!g.viewFileMode) m_session.describeRuns(saveChannels(), float(m_graphView->HzInfo.delta));
    data::clearRingWrapped();
    m_recordingErrorsShown.clear();
    // Lost readings from before this run become the baseline, so only new losses are reported.
    m_lostSeen = lostReadings();
    dataState = tdsNone;
    m_view.setStatusPanel(0, "");
    // Delivery is switched on only after every channel is prepared.
    m_session.setReading(true);
    updateStartEnabled();
    m_view.setStatusPanel(1, "RUNNING");
    updateStatusText();
    m_view.showRate(rateListIndex(m_graphParams.FuserRate));
    m_view.setStartButton(StartButton::stop);
    m_muxes->onRunStart();
    graphing = true;
    m_graphView->setTrackX(m_graphParams.FAutoTrack);
    if (!g.serviceMode) m_graphView->setTrackY(m_graphParams.FAutoTrack);
    m_publishing->runStarted();
    return true;
}

void MainWindowLogic::stop() {
    auto& g = core::globals();
    // Does nothing when no run is in progress. Afterwards the data counts as new, so the save
    // question will be asked.
    if (!g.acquiring) return;
    m_session.setReading(false);
    // The queued and the staged readings reach the rings: nothing taken is lost at a stop.
    m_session.drain();
    m_session.endRecordings();
    g.acquiring = false;
    m_view.setStatusPanel(1, "IDLE");
    dataState = tdsNewData;
    m_view.setStatusPanel(0, "NEW DATA");
    updateStartEnabled();
    m_view.setStartButton(StartButton::startAfterStop);
    graphing = false;
    m_muxes->onRunStop();
    m_publishing->runStopped();
}

std::vector<RateCheckProbe> MainWindowLogic::rateCheckProbes() const {
    std::vector<RateCheckProbe> out;
    for (int i = 0; i < m_session.probeCount(); ++i) {
        const auto probe = m_session.snapshot(i);
        // Only online probes with a snapshot take part in the rate check.
        if (probe && probe->online())
            out.push_back(RateCheckProbe::of(probe->id(), *probe->params, probe->zrx));
    }
    return out;
}

bool MainWindowLogic::applyGraphRate() {
    auto& g = core::globals();
    // acquiring reads true throughout the check and the rate changes, and Restore puts back its
    // earlier value on every return.
    const bool wasAcquiring = g.acquiring;
    g.acquiring = true;
    struct Restore {
        std::atomic<bool>& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{g.acquiring, wasAcquiring};

    const RateCheck check =
        checkGraphRate(m_graphParams.FuserRate, rateCheckProbes(), m_muxes->rateLimits());
    for (const std::string& m : check.messages)
        m_view.showMessage(m);
    // The corrected rate is stored even when the check does not accept it.
    if (check.rate != m_graphParams.FuserRate) {
        m_graphParams.SetuserRate(check.rate);
        m_view.showRate(rateListIndex(check.rate));
    }
    if (!check.accepted) {
        updateStatusText();
        return false;
    }
    const double rate = m_graphParams.FuserRate;
    bool rateNeeded = false;
    for (int i = 0; i < m_session.probeCount(); ++i) {
        const auto probe = m_session.snapshot(i);
        if (probe && probe->online() &&
            m_session.needsRateChange(i, rate, m_graphParams.allowMultipleRates))
            rateNeeded = true;
    }
    // The question is asked only between runs, when some online probe needs a new rate, and when
    // the user has not turned it off. Any reply other than Ok or Yes cancels.
    if (!graphing && rateNeeded && !g.dontAskAboutRateChange) {
        bool dontAsk = g.dontAskAboutRateChange;
        const QuestionReply reply =
            askRateChangeWindow(m_view.questions(), m_config, true, params::rateToText(rate),
                                m_graphParams.allowMultipleRates);
        (void)dontAsk;
        if (reply.button != QuestionButton::Ok && reply.button != QuestionButton::Yes) {
            updateStatusText();
            return false;
        }
    }
    m_view.operations().initMultiprobeOperation();
    // Each online probe whose rate differs is given a change operation; then the code waits for
    // all of them together.
    for (int i = 0; i < m_session.probeCount(); ++i) {
        const acquisition::ProbeRef probe = m_session.probe(i);
        const auto snapshot = probe.snapshot();
        probe::TProbeCommBase* target = probe.operationTarget();
        if (target && snapshot->online() &&
            m_graphParams.needRateChange(snapshot->params->FuserRate))
            m_view.operations().ChangeUserRateMulti(*target, static_cast<float>(rate));
    }
    const OperationResult result = m_view.operations().WaitMultipleComplete();
    updateStatusText();
    // mrNone means no operation ran, which counts as success.
    if (result.modal == ModalResult::mrNone) return true; // nothing to change
    if (!result.failures.empty()) {
        std::string text = "The rate could not be changed on every probe:\n";
        for (const std::string& f : result.failures)
            text += "\n" + f;
        m_view.showMessage(text);
    }
    return result.ok();
}

void MainWindowLogic::rateChosen(int listIndex) {
    // An index outside the rate list is ignored.
    if (listIndex < 0 || listIndex >= int(core::graphRateStrings.size())) return;
    const double rate = params::textToRate(core::graphRateStrings[size_t(listIndex)]);
    const RateCheck check = checkGraphRate(rate, rateCheckProbes(), m_muxes->rateLimits());
    for (const std::string& m : check.messages)
        m_view.showMessage(m);
    m_graphParams.SetuserRate(check.rate);
    m_view.showRate(rateListIndex(check.rate));
    setTimeBase(1000.0 / check.rate);
    // check_update makes the next tick apply the rate to the probes. The flags set here stop later
    // probe offers from replacing it.
    check_update = true;
    core::globals().userRateChosen = true;
    m_graphRateSet = true;
}

graph::TGraphType serviceGraphTypeStep(graph::TGraphType type) {
    // The cycle runs ambient, peak, temperature, current, then back to ambient. Any other type
    // goes to ambient.
    switch (type) {
    case graph::gtAmbient:
        return graph::gtPeakTemp;
    case graph::gtPeakTemp:
        return graph::gtTemp;
    case graph::gtTemp:
        return graph::gtCurrent;
    default:
        return graph::gtAmbient;
    }
}

void MainWindowLogic::rebuildChannelsIfNeeded() {
    // A rebuild happens only between runs, with no file loaded, and only when the buffers need a
    // new size.
    if (core::globals().acquiring || !m_loadedFile.empty() ||
        !m_channels.BuffersNeedResizing(m_graphParams.GetmaxBufferSize()))
        return;
    std::vector<graph::TDataFieldSet> fields;
    for (int i = 0; i < m_channels.Count(); ++i)
        fields.push_back(m_channels.Get(i)->graphFields());
    // No reading is delivered now; what is queued reaches the old channels before they go.
    m_session.drain();
    dropChannels();
    buildDisplayChannels();
    // Field selections are restored by index, up to the smaller of the two counts.
    for (int i = 0; i < std::min(m_channels.Count(), int(fields.size())); ++i)
        m_channels.Get(i)->SetGraphFields(fields[size_t(i)]);
}

void MainWindowLogic::recordReading(const core::TDataPointV3* reading,
                                    const data::TDiskDataBuffer* recording) {
    // A channel without a recording (none shown for it) moves nothing on the graph.
    if (!recording) return;
    // The graph is told the recording's logical count after each reading.
    m_graphView->readingAdded(int64_t(recording->LogicalCount()));
    // This runs on the recorder thread: the view itself is left to the window's tick.
    if (getStartTime.exchange(false)) {
        // Only the first reading after a start sets the start time; a null reading gives 0.
        m_firstTimeStamp = reading ? reading->TimeStamp : 0;
        m_firstReadingSeen = true;
        m_graphView->pointsPresent = 1;
    }
    m_readingsArrived = true;
}

void MainWindowLogic::onTimer() {
    const uint32_t now = platform::GetTickCount();
    // A tick with the same tick count as the last one handled does nothing. last_timer is updated
    // even after an error report.
    if (now == last_timer) return;
    auto& g = core::globals();
    try {
        std::vector<double> zrxTemps;
        std::vector<std::string> lost;
        const bool minimised = m_view.minimised();
        for (int i = 0; i < m_channels.Count(); ++i) {
            graph::TRtGraphBuffer* ch = m_channels.Get(i);
            // Channels past the probe count have no snapshot: they are either virtual or shown as
            // <N/A>.
            const auto probe = i < m_session.probeCount() ? m_session.snapshot(i) : nullptr;
            if (!probe && m_virtual.probeOfChannel(i)) {
                const std::string text =
                    m_virtual.readoutText(i, m_graphParams.FGraphType, g.allowNegative);
                if (minimised) {
                    m_view.setTaskbarCaption("Pyrolog: " + text);
                } else {
                    m_view.setReadout(i, text, true, m_virtual.readoutHint(i));
                    if (ch->bigReadingWin) ch->bigReadingWin->setReading(text);
                }
                continue;
            }
            if (!probe) {
                m_view.setReadout(i, "<N/A>", false, "-");
                continue;
            }
            if (const InterfaceDevice device(m_session.probe(i)); device.present())
                zrxTemps.push_back(device.ambients()[0]);
            if (probe->lost()) {
                // No readings for a while: the read-out says since when, not an old value.
                lost.push_back(lostProbeText(*probe));
                const std::string text = "Lost " + core::clockText(probe->lostSinceMs);
                if (minimised)
                    m_view.setTaskbarCaption("Pyrolog: " + probe->id() + " " + text);
                else
                    m_view.setReadout(i, text, true, lost.back());
            } else if (core::TDataPointV3 dp; probe->online() && m_session.latestReading(i, dp)) {
                const params::TProbeParams& p = *probe->params;
                const std::string text = readingText(dp, m_graphParams.FGraphType, p.FPeakMode,
                                                     p.FVarMode, g.allowNegative);
                if (minimised) {
                    m_view.setTaskbarCaption("Pyrolog: " + text);
                } else {
                    m_view.setReadout(
                        i, text, true,
                        readoutHint(&dp, p.FsendAmbient, g.serviceMode, m_graphParams.FGraphType));
                    if (ch->bigReadingWin) ch->bigReadingWin->setReading(text);
                }
            } else {
                m_view.setReadout(
                    i, probe::stateText(probe->state), true,
                    readoutHint(nullptr, false, g.serviceMode, m_graphParams.FGraphType));
            }
        }
        // Lost readings are checked only while a run is in progress.
        if (g.acquiring) noticeLostReadings();
        showLostProbes(lost);
        if (m_firstReadingSeen.exchange(false))
            m_graphView->HzInfo.startTime = m_firstTimeStamp.load();
        // New readings repaint the graph when they are on the page or the page follows them.
        const bool update =
            std::exchange(m_redrawNeeded, false) ||
            (m_readingsArrived.exchange(false) &&
             (m_graphView->trackingX() || m_graphView->pageShowsNewest() || data::ringWrapped()));
        // The graph is refreshed only when the view's tick asks for it.
        if (m_graphView->tick(update, g.acquiring, graphing, minimised)) m_view.refreshGraph();
        if (request_start) {
            m_view.setStatusPanel(3, "Starting graph...");
            request_start = false;
            // If the deferred start fails, the button goes back to start.
            if (!startAcquisition(false)) m_view.setStartButton(StartButton::start);
        }
        if (check_update) {
            check_update = false;
            // A rate chosen from the list is applied here.
            applyGraphRate();
        }
        m_view.setStatusPanel(2, g.muxMode ? m_muxes->ambientText(g.serviceMode)
                                           : zrxAmbientText(zrxTemps));
        m_publishing->tick();
    } catch (const std::exception& e) {
        // The timer stops first: a report shown while it runs would be followed by one more at
        // every tick.
        m_view.stopTimer();
        core::logEvent(e.what());
        m_view.showMessage(unhandledErrorText(QString::fromStdString(e.what())).toStdString());
    }
    last_timer = now;
}

uint64_t MainWindowLogic::lostReadings() const {
    // Readings the links broke or the decoders could not use, and those the recorder could not
    // keep up with (a stalled disk): logged by the session.
    return m_session.probeReadingErrors() + m_session.lost();
}

void MainWindowLogic::noticeLostReadings() {
    // Readings the link broke or the decoder could not use are lost: the status bar says so.
    const uint64_t lost = lostReadings();
    // The count only ever grows, so the notice appears each time it rises.
    if (lost > m_lostSeen) {
        m_lostSeen = lost;
        show_datadropped = true;
        updateStatusText();
    }
    // A channel whose recording stopped (a full disk) is reported once.
    for (int i = 0; i < m_channels.Count(); ++i) {
        const std::string why = m_channels.Get(i)->buffer->recordingError();
        // insert returns true only the first time for a channel; the set is cleared at each start.
        if (!why.empty() && m_recordingErrorsShown.insert(i).second) {
            core::logEvent(why);
            m_view.showMessage(why);
        }
    }
}

void MainWindowLogic::onZrxTimer() {
    // Outside multiplexer mode, ambients are requested from every present interface device whose
    // probe is online or in the csZRx state.
    if (core::globals().muxMode) return;
    for (int i = 0; i < m_session.probeCount(); ++i) {
        InterfaceDevice device(m_session.probe(i));
        const auto probe = device.probe().snapshot();
        if (probe && device.present() && (probe->online() || probe->state == probe::csZRx))
            device.requestAmbients();
    }
}

// ---- questions

bool MainWindowLogic::askSaveNewData(bool reboot) {
    // Returns true without asking when there is no new data or the confirmation is off. Any reply
    // other than those listed cancels.
    if (dataState != tdsNewData || !confirmDataSave) return true;
    const QuestionReply reply =
        askSaveNewDataWindow(m_view.questions(), m_config, reboot, confirmDataSave);
    switch (reply.button) {
    case QuestionButton::Yes:
    case QuestionButton::SaveAndContinue:
        // Data still unsaved after File/Save (cancelled, failed) keeps us here.
        m_view.runFileSave();
        return dataState != tdsNewData;
    case QuestionButton::No:
    case QuestionButton::ContinueWithoutSaving:
        return true;
    default:
        return false;
    }
}

bool MainWindowLogic::askRebootProbes() {
    // When there is new data, the save question, in its reboot form, replaces the reboot question.
    if (dataState == tdsNewData) return askSaveNewData(true);
    return askRebootProbesWindow(m_view.questions()).button == QuestionButton::Yes;
}

bool MainWindowLogic::askStopAcquisition() {
    // With no run this simply returns true; with the confirmation off it stops the run without
    // asking.
    if (!core::globals().acquiring || !confirmStopProbe) {
        if (core::globals().acquiring) stop();
        return true;
    }
    const QuestionReply reply =
        askStopAcquisitionWindow(m_view.questions(), m_config, confirmStopProbe);
    if (reply.button != QuestionButton::Yes) return false;
    stop();
    return true;
}

} // namespace pyrolog::app
