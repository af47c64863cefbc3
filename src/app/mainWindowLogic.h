#pragma once
// The main window without widgets: its connections to the probes, the runs, the reading path, the
// 200 ms update, saving and viewing recordings, and the close sequence. The widgets (src/ui)
// implement MainView and forward the user's commands; tests drive it with a scripted view.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/session.h"
#include "app/questions.h"
#include "app/saveProgress.h"
#include "app/windowMuxes.h"
#include "app/windowPublishing.h"
#include "data/recording.h"
#include "graph/dispChannels.h"
#include "graph/graphParams.h"
#include "graph/graphView.h"
#include "operations/acquisition.h"
#include "operations/probeOperationStatus.h"
#include "operations/virtualProbeChannels.h"
#include "platform/events.h"
#include "platform/mainThread.h"
#include "probe/probeSnapshot.h"

namespace pyrolog::app {

enum TTempDataState { tdsNone = 0, tdsHistory = 1, tdsNewData = 2, tdsSaved = 3 };

// Window messages the main window handles.
inline constexpr uint32_t WM_STARTUP_CONNECTION = 0x800D;
// A probe thread read its probe's rate (wParam = channel); the first one sets the graph rate.
inline constexpr uint32_t WM_PROBE_RATE_OFFER = 0x8030;
// A probe loaded or stored its parameters (wParam = channel): its graph channel takes them.
inline constexpr uint32_t WM_PROBE_PARAMS = 0x8031;

// Which commands the window offers now.
struct CommandState {
    bool start = false, stop = false, connection = true, annotation = false, rateBox = true;
    bool advancedItem = true, save = true;
};

enum class StartButton { start, starting, stop, startAfterStop };

// A start-up that found nothing to connect to, before the port setup is offered.
inline constexpr const char* noConnectionText =
    "No probe is connected: choose their serial ports or multiplexers (Options/Connection...).";

// File/Save when no channel holds readings: nothing is asked or written.
inline constexpr const char* noSaveDataText =
    "There is currently no data in the buffer to save.  Collect data or load a saved file.";

// "SN12345 (COM0@127.0.0.2) lost since 20:31:05": a probe without readings for a while.
std::string lostProbeText(const probe::ProbeSnapshot& probe);

// Ctrl+G in service mode: electronics temperature, peak, temperature, current, and round again.
graph::TGraphType serviceGraphTypeStep(graph::TGraphType type);

// What the logic asks of its window.
class MainView {
public:
    virtual ~MainView() = default;
    virtual void setStatusPanel(int panel, const std::string& text) = 0;
    // One probe button and one read-out box per display channel, in channel order.
    virtual void rebuildChannelControls(int count) = 0;
    virtual void setProbeButton(int i, const std::string& caption, const std::string& hint,
                                bool struckOut) = 0;
    virtual void setReadout(int i, const std::string& text, bool enabled,
                            const std::string& hint) = 0;
    virtual void setStartButton(StartButton state) = 0;
    virtual void setCommands(const CommandState& state) = 0;
    virtual void showRate(int listIndex) = 0;
    virtual void refreshGraph() = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual bool minimised() const = 0;
    virtual void setTaskbarCaption(const std::string& text) = 0;
    virtual void setBusy(bool busy) = 0;
    // The port-setup dialog, modal; true when the user chose OK.
    virtual bool runPortSetup() = 0;
    // A USB multiplexer connected: the port setup lists it.
    virtual void usbMuxConnected() {}
    // Closes the probe statistics window when it is open (the probes change).
    virtual void closeProbeStatistics() {}
    // Stays responsive (as stayResponsive) for up to `ms`, until `done`: the start-up's wait for
    // multiplexer announcements, which fill the port setup's list, and connections.
    virtual void processMessagesUntil(uint32_t ms, const std::function<bool()>& done) {
        (void)ms;
        (void)done;
    }
    // After OK in the port setup: the multiplexers chosen, none when it was serial ports.
    virtual std::optional<MuxChoice> muxChoice() const { return std::nullopt; }
    // A window message to the logic itself (handled on the main thread later).
    virtual void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Keeps the computer from sleeping (from the first showing on).
    virtual void keepAwake(bool on) = 0;
    virtual QuestionAsker& questions() = 0;
    // File/Save with its dialog, for "Save new data first?".
    virtual void runFileSave() {}
    // The 200 ms timer stops after an unexpected error, before the report is shown.
    virtual void stopTimer() {}
    // A viewer whose recording cannot be shown ends (after its message was shown).
    virtual void endProgram() {}
    virtual UnitAsker& units() = 0;
    // The one "Operation In Progress" window of the program.
    virtual TProbeOperationStatus& operations() = 0;
    // Why the window cannot take a remote command now ("a dialog is open"), empty when it can.
    virtual std::string remoteBusyReason() const { return {}; }
    // Writes a recording with the window's progress, without questions or messages.
    virtual SaveOutcome saveRecording(SaveJob::Save save) {
        SaveJob job(std::move(save));
        job.start();
        return job.result();
    }
    // What a start-up step that waits is doing ("Connecting multiplexer 127.0.0.2..."); empty
    // once it is done.
    virtual void showProgress(const std::string& text) { (void)text; }
    // Called again and again while such a step waits on the main thread: the view draws itself
    // (window messages, timers and user input wait until the step is done).
    virtual void stayResponsive() {}
    // The publishing indicator of the status bar, with its details.
    virtual void setPublishingStatus(const std::string& text, const std::string& detail) {
        (void)text;
        (void)detail;
    }
};

class MainWindowLogic {
public:
    MainWindowLogic(MainView& view, core::TConfig& config);
    ~MainWindowLogic();

    // --- lifecycle ---
    void firstShowing(); // settings, channels, then posts the start-up connection
    void onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The close query: false keeps the window open.
    bool closeQuery();
    // The close sequence (settings written, probe threads ended).
    void closing();
    // The process ends without the window closing (its display went away): the workers are
    // stopped so that nothing runs while the process takes itself down.
    void emergencyStop();

    // --- connections ---
    void ConnectionItemClick();
    // `startup`: the connection the program makes as it starts (message 0x800D).
    void ChangeConnections(bool suppressWarning, bool startup = false);
    bool openPorts(bool warn);
    bool closePorts(bool suppressWarning, bool clearChannels);
    void ResetProbes();
    // The computer goes to sleep (4), woke after a critical suspend (6), woke (7). The window
    // stops and restarts its timers around it.
    void onPowerEvent(int event);

    // --- runs ---
    void startStopClicked();
    bool startAcquisition(bool macro = false);
    void stop();
    bool applyGraphRate();
    void rateChosen(int listIndex);
    // The 200 ms timer.
    void onTimer();
    // The 1000 ms timer: interface devices are asked for their temperatures.
    void onZrxTimer();

    // --- questions ---
    bool askSaveNewData(bool reboot);
    bool askRebootProbes();
    bool askStopAcquisition();

    // --- recordings ---
    // Writes the recording under headerPath; false when no channel has data. Raises on failure
    // (data::ECancelled when progress said cancel). Safe on a worker thread while no run is on.
    bool writeRecording(const std::string& headerPath,
                        const data::TProgressCallback& progress = {});
    // The same in two steps: what to save is taken now (on the main thread: the channels, each
    // probe's settings); the function returned writes it, also on a worker thread.
    std::function<bool(const data::TProgressCallback&)>
    recordingWriter(const std::string& headerPath);
    // After a save that went through.
    void recordingSaved();
    // The channels as a save takes them, each probe's settings copied now (on the main thread).
    std::vector<data::SaveChannel> saveChannels();
    // What a failed save adds to its message: where the readings are kept and how to save them.
    std::string keptReadingsText() const;
    // The program was told to end (SIGTERM): a run stops without a question, and readings not
    // saved stay in their scratch files with their descriptions, offered for saving at the next
    // start.
    void keepUnsavedForRecovery();
    // Shows a recording in this window (the viewer process). False, after the reasons were shown,
    // when there is nothing to show: no recording, or no channel of it can be read.
    bool loadRecording(const std::string& headerPath);
    // The recording on screen; empty for live data.
    const std::string& loadedFile() const { return m_loadedFile; }
    std::string annotation;

    // --- state the window shows ---
    TTempDataState dataState = tdsNone;
    bool graphing = false;
    bool request_start = false, check_update = false;
    bool show_datadropped = false;
    bool confirmDataSave = true, confirmStopProbe = true, confirmDisconnect = true;

    acquisition::Session& session() { return m_session; }
    graph::TChannelList& channels() { return m_channels; }
    graph::TGraphParams& graphParams() { return m_graphParams; }
    GraphView& graphView() { return *m_graphView; }
    VirtualProbeChannels& virtualProbes() { return m_virtual; }
    WindowMuxes& muxes() { return *m_muxes; }
    WindowPublishing& publishing() { return *m_publishing; }

private:
    friend class WindowMuxes;
    // The callbacks of every probe connection the session makes for the window.
    acquisition::ProbeCallbacks probeCallbacks();
    void buildDisplayChannels();
    void buildChannelControls();
    void updateStartEnabled();
    // The probes without readings for a while, in the status bar while they are.
    void showLostProbes(const std::vector<std::string>& lost);
    std::string m_lostProbesText;
    bool m_redrawNeeded = false; // the channels changed: the next tick draws the graph anew
    void updateStatusText();
    void setCommandsIdle();
    void probeRunning(int channel);
    // The parameters the probe of `channel` loaded or stored, to its graph channel, in order.
    void applyProbeParams(int channel);
    std::vector<RateCheckProbe> rateCheckProbes() const;
    // On the session's recorder thread, once the reading is in the channel's recording.
    void recordReading(const core::TDataPointV3* reading, const data::TDiskDataBuffer* recording);
    // Empties the display channels and lets the session go of their recordings.
    void dropChannels();
    void setTimeBase(double msPerPoint);
    // A new recording-buffer size takes effect: the probe channels are made anew.
    void rebuildChannelsIfNeeded();
    void noticeLostReadings();
    uint64_t lostReadings() const;
    std::string scratchDir() const;

    MainView& m_view;
    core::TConfig& m_config;
    acquisition::Session m_session;
    graph::TGraphParams m_graphParams;
    graph::TChannelList m_channels;
    std::unique_ptr<GraphView> m_graphView;
    platform::TEvent Baudchange_event{true, false};
    std::vector<bool> m_channelShown;
    bool in_change = false;
    bool units_asked_for = false;
    std::atomic<bool> getStartTime{false};
    // Handed from the recorder thread to the window's tick.
    std::atomic<bool> m_readingsArrived{false}, m_firstReadingSeen{false};
    std::atomic<uint32_t> m_firstTimeStamp{0};
    uint32_t last_timer = 0;
    std::string m_loadedFile;
    bool m_graphRateSet = false;
    uint64_t m_lostSeen = 0;
    // Handed from the probe threads to the window's thread: parameters loaded or stored.
    struct PendingParams {
        int channel;
        std::shared_ptr<const params::TProbeParams> params;
        probe::TCallbackReason reason;
    };
    std::mutex m_pendingParamsLock;
    std::vector<PendingParams> m_pendingParams;
    std::set<int> m_recordingErrorsShown;
    VirtualProbeChannels m_virtual;
    std::unique_ptr<WindowMuxes> m_muxes; // after the session: its sets go first
    // After the session: the session's recorder is let go of before it goes.
    std::unique_ptr<WindowPublishing> m_publishing;
};

} // namespace pyrolog::app
