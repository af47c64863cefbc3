#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/mainWindowLogic.h"
#include "ui/questionDialog.h"
#include "ui/windowMacro.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;
class QToolButton;

namespace pyrolog::platform {
class TMessageTarget;
class TPowerEvents;
} // namespace pyrolog::platform

namespace pyrolog::ui {

class ChannelPanel;
class GraphWidget;
class ProbeOperationDialog;
class TusbSetupDlg;

// The size of the primary screen (none: 0 x 0).
QSize desktopSize();

// The main window: the widgets of the acquisition, laid over the window-less logic.
class MainWindow : public QMainWindow, public app::MainView {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Called once at the first showing (the single-instance guard starts answering then).
    std::function<void()> onFirstShown;
    // Each start-up step that waits, as the status bar shows it (the splash shows it too).
    std::function<void(const QString&)> onProgress;
    QLabel* statusPanel(int i) const { return m_panels[i]; }
    void bringToFront();
    app::MainWindowLogic& logic() { return *m_logic; }
    GraphWidget* graphWidget() const { return m_graph; }
    QPushButton* startButton() const { return m_startButton; }
    QLineEdit* readout(int i) const;
    QToolButton* probeButton(int i) const;
    ChannelPanel* channelPanel() const { return m_channelPanel; }
    // A viewer's colour buttons of channel i, one per value drawn.
    std::vector<QToolButton*> colorButtons(int i) const;
    // A click on colour button k of channel i: the colour chooser, or with Shift the line hidden
    // or shown.
    void colorButtonClicked(int i, int k, bool shift);
    // The 200 ms update, also callable by tests.
    void tick();
    // File/Save to a given name (the dialog asks for it otherwise).
    bool saveTo(const QString& headerPath);
    // File/Save as the menu runs it; tests answer its file dialog through saveFileOverride.
    void fileSave();
    std::function<QString(const QString& suggested)> saveFileOverride;
    // File/Export (ASCII)... and Run/Macro...
    WindowExport& exports() { return *m_export; }
    WindowMacro& macroRunner() { return *m_macro; }

    // app::MainView
    void setStatusPanel(int panel, const std::string& text) override;
    void rebuildChannelControls(int count) override;
    void setProbeButton(int i, const std::string& caption, const std::string& hint,
                        bool struckOut) override;
    void setReadout(int i, const std::string& text, bool enabled, const std::string& hint) override;
    void setStartButton(app::StartButton state) override;
    void setCommands(const app::CommandState& state) override;
    void showRate(int listIndex) override;
    void refreshGraph() override;
    void showMessage(const std::string& text) override;
    bool minimised() const override { return isMinimized(); }
    void setTaskbarCaption(const std::string& text) override;
    void setBusy(bool busy) override;
    void keepAwake(bool on) override;
    bool runPortSetup() override;
    void usbMuxConnected() override;
    void closeProbeStatistics() override;
    void processMessagesUntil(uint32_t ms, const std::function<bool()>& done) override;
    std::optional<app::MuxChoice> muxChoice() const override { return m_muxChoice; }
    void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    app::QuestionAsker& questions() override { return m_questions; }
    void runFileSave() override { fileSave(); }
    void stopTimer() override { m_timer.stop(); }
    app::UnitAsker& units() override;
    app::TProbeOperationStatus& operations() override;
    std::string remoteBusyReason() const override;
    app::SaveOutcome saveRecording(app::SaveJob::Save save) override;
    void setPublishingStatus(const std::string& text, const std::string& detail) override;
    void showProgress(const std::string& text) override;
    void stayResponsive() override;
    QLabel* publishingStatus() const { return m_publishingStatus; }

    // Starts a run once the probes are online (the program option --start).
    void startWhenReady();
    // The program is told to end (SIGTERM, logout): a run stops without a question, every modal
    // window goes and every event loop returns; finishTermination then closes the window, the
    // readings not saved staying in their scratch files for recovery at the next start.
    void terminate();
    bool terminating() const { return m_terminating; }
    // Called once the event loops returned: the close sequence without questions.
    void finishTermination();
    void endProgram() override;

    // Tests answer the port-setup dialog themselves.
    std::function<bool()> portSetupOverride;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void firstShowing();
    void applyAdvancedMode();
    void fileOpen();
    void fileAnnotation();
    void graphSetup();
    void probeStatistics();
    void toggleChannel(int i);
    // Refreshes the scroll bars and draws the graph anew (refreshGraph only repaints).
    void redrawGraph();
    void showAbout();
    // The title of the graph's pictures (image files, printing).
    void namePicture();
    void probeMenu(int i);
    // The readings detail window of channel i's probe.
    void readingsDetail(int i);
    void zrxSettings(int i);
    void updateFirmware(int i);
    void uploadCalibration(int i);
    void editProbeSettings(int channel); // -1: the first online probe
    void rebuildColorButtons();
    void startIfReady();
    void fitToolBars();
    // The first size: the last one kept, else a default, within the screen's free area.
    void placeOnScreen();

    std::unique_ptr<app::MainWindowLogic> m_logic;
    std::unique_ptr<WindowExport> m_export;
    std::unique_ptr<WindowMacro> m_macro;
    QuestionWindow m_questions{this};
    UnitSelectionDialog* m_units = nullptr;
    ProbeOperationDialog* m_operations = nullptr;
    platform::TMessageTarget* m_target = nullptr;
    QTimer m_timer;
    QTimer m_zrxTimer;
    QAction* m_analogItem = nullptr;
    platform::TPowerEvents* m_power = nullptr;
    GraphWidget* m_graph = nullptr;
    ChannelPanel* m_channelPanel = nullptr;
    bool m_shown = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_terminating = false;
    QString m_baseCaption;
    QLabel* m_panels[5] = {};
    QLabel* m_publishingStatus = nullptr;
    QAction *m_openItem = nullptr, *m_saveItem = nullptr, *m_annotationItem = nullptr;
    QAction *m_startItem = nullptr, *m_stopItem = nullptr, *m_resetItem = nullptr;
    QAction *m_connectionItem = nullptr, *m_graphItem = nullptr, *m_statsItem = nullptr;
    QAction* m_advancedItem = nullptr;
    QAction* m_muxConsoleItem = nullptr; // "C&onfigure ZRM8-x Mux"
    // The port setup, made once: it hears the multiplexers' announcements from the start.
    TusbSetupDlg* m_portSetup = nullptr;
    QPointer<QWidget> m_probeStats; // the open Probe Statistics window
    std::optional<app::MuxChoice> m_muxChoice;
    QAction* m_helpContents = nullptr;
    QAction *m_findData = nullptr, *m_undoZoom = nullptr;
    QPushButton* m_startButton = nullptr;
    QComboBox* m_rateBox = nullptr;
    QCheckBox *m_trackX = nullptr, *m_trackY = nullptr;
    QActionGroup* m_typeButtons = nullptr;
    QToolBar *m_acquisitionBar = nullptr, *m_viewBar = nullptr;
    bool m_toolBarsWrapped = false;
    bool m_awakeRefusalLogged = false;
    bool m_startWhenReady = false;
    // While a start-up step waits, window messages are kept for later and the timer rests.
    bool m_waiting = false;
    struct HeldMessage {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<HeldMessage> m_held;
    QElapsedTimer m_readySince;
};

} // namespace pyrolog::ui
