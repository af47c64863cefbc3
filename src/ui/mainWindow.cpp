/*
 * Qt side of app::MainWindowLogic: builds the menus, the two tool bars, the five status panels and
 * the channel panel, forwards the user's commands to the logic, and implements the app::MainView
 * calls through which the logic sets buttons, read-outs, captions and messages. A 200 ms timer
 * drives the logic's onTimer and the graph cursor; a 1 s timer drives the ZRX step; power events
 * stop the first timer while they are handled. Messages posted to the window pass through a
 * TMessageTarget; while stayResponsive pumps events they are held and re-posted in order
 * afterwards.
 */
#include "ui/mainWindow.h"

#include <algorithm>
#include <utility>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/probeStats.h"
#include "app/recordingColors.h"
#include "app/windowSettings.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "operations/calibrationUpload.h"
#include "operations/firmwareChoice.h"
#include "operations/interfaceDevice.h"
#include "platform/mainThread.h"
#include "platform/powerEvents.h"
#include "ui/allProbesForm.h"
#include "ui/analogCalibrationForm.h"
#include "ui/bigReadingWindow.h"
#include "ui/channelPanel.h"
#include "ui/graphOutput.h"
#include "ui/graphSetupForm.h"
#include "ui/graphWidget.h"
#include "ui/helpWindow.h"
#include "ui/probeFlagsForm.h"
#include "ui/probeOperationDialog.h"
#include "ui/probeStatsForm.h"
#include "ui/publishingDialog.h"
#include "ui/readingsDetailForm.h"
#include "ui/saveProgressDialog.h"
#include "ui/serviceMenu.h"
#include "ui/telnetForm.h"
#include "ui/usbSetupDlg.h"
#include "ui/vprobeSettingsDlg.h"
#include "ui/zrxSettingsForm.h"

namespace pyrolog::ui {

// The primary screen's full size, or 0 by 0 when there is no screen; firstShowing reads the saved
// placement against it.
QSize desktopSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(0, 0);
}

namespace {

// The part of the window's screen that windows may take (no task bar, no panels).
QRect freeScreenArea(const QWidget& w) {
    // A widget not yet on a screen falls back to the primary screen; no screen at all gives an
    // empty rectangle, which placeOnScreen treats as no bound.
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// What the window manager's frame adds to the window's size; a guess until the first showing.
QSize frameExtra(const QWidget& w) {
    const QSize frame = w.frameGeometry().size() - w.geometry().size();
    // A difference with a side of zero or less, as before the frame exists, is replaced by 16 wide
    // and 40 high.
    return frame.isEmpty() ? QSize(16, 40) : frame;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Messages and hints keep the program's "\n\r" line breaks; a Qt label breaks on "\n" alone and
// would show the "\r".
QString lines(const std::string& s) {
    QString t = q(s);
    // Both orders are folded, so "a\n\rb" and "a\r\nb" each become "a\nb": one line break, with no
    // stray "\r" or blank line.
    t.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(q(core::globals().applicationTitle));
    m_units = new UnitSelectionDialog(this);
    m_operations = new ProbeOperationDialog(this);
    // A message arriving while stayResponsive pumps events is queued in m_held, so no message is
    // handled in the middle of a long step; one arriving before the logic exists finds m_logic
    // null and is dropped.
    m_target = new platform::TMessageTarget(
        [this](uint32_t m, uintptr_t w, intptr_t l) {
            if (m_waiting)
                m_held.push_back({m, w, l});
            else if (m_logic)
                m_logic->onMessage(m, w, l);
        },
        this);
    // Created after the message target and before the export, the macro and the graph widget,
    // which all take references to it.
    m_logic = std::make_unique<app::MainWindowLogic>(*this, core::config());
    m_portSetup = new TusbSetupDlg(core::config(), this);
    m_portSetup->updateDiscovery();
    m_export = std::make_unique<WindowExport>(*m_logic, this);
    // The macro keeps references to the logic and to the export, which is why the destructor
    // resets it before the logic.
    m_macro = std::make_unique<WindowMacro>(*m_logic, *m_export, this);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    m_channelPanel = new ChannelPanel(central);
    m_channelPanel->onButtonClicked = [this](int i) {
        // Shift-click shows or hides the channel on the graph; a click opens its menu.
        if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
            toggleChannel(i);
        else
            probeMenu(i);
    };
    m_channelPanel->onShownToggled = [this](int i, bool on) {
        // Toggles only on a real difference, because toggleChannel flips the state; a check that
        // already matches the view would otherwise flip it back.
        if (on != m_logic->graphView().channelShown(i)) toggleChannel(i);
    };
    m_channelPanel->onReadoutMenu = [this](int i, QPoint at) {
        // In advanced or service mode the read-out's menu opens the probe's readings detail.
        const auto& g = core::globals();
        // In a viewer, and in normal mode without advanced or service mode, no menu opens at all.
        if (g.viewFileMode || !(g.advancedMode || g.serviceMode)) return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("Readings Detail..."), this,
                       [this, i] { readingsDetail(i); });
        // exec blocks until an item is chosen or the menu is dismissed; the menu lives on the
        // stack and goes when the lambda returns.
        menu.exec(at);
    };
    // Hidden until rebuildChannelControls reports at least one channel.
    m_channelPanel->setVisible(false);
    layout->addWidget(m_channelPanel);
    m_graph = new GraphWidget(m_logic->graphView(), central);
    layout->addWidget(m_graph, 1);
    setCentralWidget(central);
    // Panel 4 holds the cursor read-out; m_panels is filled later in this constructor by
    // buildStatusBar.
    connect(m_graph, &GraphWidget::cursorTextChanged, this,
            [this](const QString& text) { m_panels[4]->setText(text); });

    // buildMenus must come first: it takes m_findData and m_undoZoom from the graph widget, and
    // buildToolBar adds those same actions; placeOnScreen comes after both because it measures the
    // tool bars' size hints.
    buildMenus();
    buildToolBar();
    buildStatusBar();
    placeOnScreen();
    // Only configured here; the tick starts in firstShowing.
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_power = new platform::TPowerEvents(
        [this](int event) {
            // No tick runs while the logic handles the power event; a suspend leaves the timer
            // stopped until a later event of another kind, and a closing window does not restart
            // it.
            m_timer.stop();
            m_logic->onPowerEvent(event);
            if (event != platform::TPowerEvents::pbtSuspend && !m_closing) m_timer.start();
        },
        this);
    m_zrxTimer.setInterval(1000);
    connect(&m_zrxTimer, &QTimer::timeout, this, [this] {
        // Skipped while stayResponsive pumps events, like the main tick; the next second tries
        // again.
        if (!m_waiting) m_logic->onZrxTimer();
    });
}

MainWindow::~MainWindow() {
    // No tick may reach the logic while it is being taken down.
    m_timer.stop();
    // The macro drives the logic: it goes first. The logic ends the probe threads before the
    // windows they report to go.
    m_macro.reset();
    m_logic.reset();
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Items whose availability depends on the logic's state are kept in members so setCommands can
    // enable and disable them.
    m_openItem = file->addAction(QStringLiteral("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O),
                                 this, [this] { fileOpen(); });
    m_saveItem = file->addAction(QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), this,
                                 [this] { fileSave(); });
    file->addAction(QStringLiteral("&Export (ASCII)..."), this,
                    [this] { m_export->exportAscii(); });
    m_annotationItem =
        file->addAction(QStringLiteral("Annotation..."), this, [this] { fileAnnotation(); });
    // Enabled later by setCommands when the logic's command state allows an annotation.
    m_annotationItem->setEnabled(false);
    file->addSeparator();
    file->addAction(QStringLiteral("Save Graph Image..."), this, [this] {
        // The title is set before the image is made; the graph widget's present width and height
        // give the image its size.
        namePicture();
        saveGraphImage(m_logic->graphView(), this, m_graph->width(), m_graph->height());
    });
    file->addAction(QStringLiteral("Print..."), QKeySequence::Print, this, [this] {
        namePicture();
        printGraph(m_logic->graphView(), this);
    });
    file->addSeparator();
    file->addAction(QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                    &QWidget::close);

    QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
    // Start and Stop both call startStopClicked; setCommands enables only the one that applies.
    m_startItem = run->addAction(QStringLiteral("Start"), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                                 [this] { m_logic->startStopClicked(); });
    m_stopItem = run->addAction(QStringLiteral("Stop"), QKeySequence(Qt::CTRL | Qt::Key_T), this,
                                [this] { m_logic->startStopClicked(); });
    m_resetItem = run->addAction(QStringLiteral("Reset"),
                                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), this, [this] {
                                     // The tick is stopped around ResetProbes so it cannot run
                                     // while the probes are being reset.
                                     m_timer.stop();
                                     m_logic->ResetProbes();
                                     m_timer.start();
                                 });
    run->addAction(QStringLiteral("Macro..."), this, [this] { m_macro->runMacro(); });
    // A viewer process does not acquire, so the whole Run menu is disabled.
    run->setEnabled(!core::globals().viewFileMode);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // These are the graph widget's own action objects; the same objects go on the tool bar, so
    // enabling or disabling one covers both places.
    m_findData = m_graph->findDataAction();
    m_undoZoom = m_graph->undoZoomAction();
    view->addAction(m_findData);
    view->addAction(m_undoZoom);

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    m_connectionItem = options->addAction(QStringLiteral("Connection..."), this, [this] {
        // The tick is stopped while the connection is changed and started again afterwards.
        m_timer.stop();
        m_logic->ConnectionItemClick();
        m_timer.start();
    });
    m_muxConsoleItem = options->addAction(QStringLiteral("C&onfigure ZRM8-x Mux"), this, [this] {
        // An empty address means there is no console to open.
        const std::string addr = m_logic->muxes().consoleAddress();
        if (!addr.empty()) TTelnetForm::execute(this, addr, m_logic->muxes().consolePort());
    });
    // Decided each time the menu opens, from the probes present now: the mux console only in mux
    // mode with no ZRX interface, the analog calibration only outside viewer and mux mode with no
    // ZRX; both are enabled only in advanced mode. m_analogItem is assigned below, before the menu
    // can open.
    connect(options, &QMenu::aboutToShow, this, [this] {
        bool anyZrx = false;
        for (int i = 0; i < m_logic->session().probeCount(); ++i)
            anyZrx = anyZrx || app::InterfaceDevice(m_logic->session().probe(i)).present();
        m_muxConsoleItem->setVisible(core::globals().muxMode && !anyZrx);
        m_muxConsoleItem->setEnabled(core::globals().advancedMode);
        m_analogItem->setVisible(!core::globals().viewFileMode && !core::globals().muxMode &&
                                 !anyZrx);
        m_analogItem->setEnabled(core::globals().advancedMode);
    });
    m_analogItem = options->addAction(QStringLiteral("Analog Calibration"), this, [this] {
        showAnalogCalibration(this, m_logic->session(), operations());
    });
    // The state for the first showing; aboutToShow refines it each time.
    m_analogItem->setVisible(!core::globals().viewFileMode);
    m_graphItem = options->addAction(QStringLiteral("Graph..."), this, [this] { graphSetup(); });
    m_statsItem =
        options->addAction(QStringLiteral("Probe Statistics"), this, [this] { probeStatistics(); });
    options->addAction(QStringLiteral("Probes..."), this, [this] { editProbeSettings(-1); })
        ->setVisible(!core::globals().viewFileMode);
    options
        ->addAction(QStringLiteral("All Probes"), this,
                    [this] { showAllProbes(this, m_logic->session(), operations()); })
        ->setVisible(!core::globals().viewFileMode);
    options->addAction(QStringLiteral("Virtual Probes..."), this,
                       [this] { editVirtualProbeList(this, m_logic->virtualProbes()); });
    options
        ->addAction(QStringLiteral("Publishing..."), this,
                    [this] {
                        if (PublishingDialog::edit(this, core::config()))
                            m_logic->publishing().restart();
                    })
        ->setVisible(!core::globals().viewFileMode);
    addServiceMenu(options, this, *m_logic, *this);
    options->addSeparator();
    m_advancedItem = options->addAction(QStringLiteral("A&dvanced Mode"));
    m_advancedItem->setCheckable(true);
    m_advancedItem->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    // toggled also fires on setChecked, which is why applyAdvancedMode blocks this action's
    // signals while it sets the check.
    connect(m_advancedItem, &QAction::toggled, this, [this](bool on) {
        core::globals().advancedMode = on;
        applyAdvancedMode();
    });
    // An action added to the window itself keeps its shortcut without appearing in any menu;
    // Ctrl+Alt+C flips between Fahrenheit and Celsius.
    QAction* unit = new QAction(this);
    unit->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    connect(unit, &QAction::triggered, this, [this] {
        auto& g = core::globals();
        g.useFahrenheit = !g.useFahrenheit;
        m_logic->graphParams().displayUnitChanged(g.useFahrenheit);
        redrawGraph();
    });
    addAction(unit);
    // Service mode steps through the graph types from the keyboard.
    QAction* nextType = new QAction(this);
    nextType->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(nextType, &QAction::triggered, this, [this] {
        if (!core::globals().serviceMode) return;
        // The type buttons are matched to the new type through their data, keeping the tool bar in
        // step with the view.
        const graph::TGraphType next = app::serviceGraphTypeStep(m_logic->graphView().graphType());
        m_logic->graphView().changeGraphType(next);
        for (QAction* a : m_typeButtons->actions())
            if (a->data().toInt() == int(next)) a->setChecked(true);
        // Each change of graph type rebuilds the colour buttons from the view before redrawing.
        rebuildColorButtons();
        redrawGraph();
    });
    addAction(nextType);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    m_helpContents = help->addAction(QStringLiteral("Contents"), QKeySequence::HelpContents, this,
                                     [this] { showHelp(this); });
    help->addSeparator();
    help->addAction(QStringLiteral("&About Pyrolog..."), this, [this] { showAbout(); });
    help->addAction(QStringLiteral("About &Qt..."), this, [this] { QMessageBox::aboutQt(this); });
}

void MainWindow::namePicture() {
    // A viewer's pictures name its recording; a run's name the time it started.
    const std::string& file = core::globals().viewFileName;
    // Outside a viewer, or without a file name, the title is cleared to an empty string.
    m_logic->graphView().pictureTitle =
        core::globals().viewFileMode && !file.empty() ? QFileInfo(q(file)).fileName() : QString();
}

void MainWindow::showAbout() {
    // The version is HTML-escaped because the box shows rich text.
    QMessageBox::about(
        this, QStringLiteral("About Pyrolog"),
        QStringLiteral("<p><b>Pyrolog</b> %1</p>"
                       "<p>Operates optical temperature probes: live readings, recordings, "
                       "export, probe settings and firmware.</p>"
                       "<p>Built with Qt %2 (GNU LGPL version 3; see About Qt). It publishes on "
                       "MQTT brokers with libmosquitto (Eclipse Public License 2.0 / Eclipse "
                       "Distribution License 1.0) and keeps broker passwords with QtKeychain "
                       "(BSD licence).</p>")
            .arg(q(core::globals().versionString).toHtmlEscaped(),
                 QString::fromLatin1(qVersion())));
}

void MainWindow::buildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Acquisition"));
    bar->setObjectName(QStringLiteral("acquisitionBar"));
    bar->setMovable(false);
    m_startButton = new QPushButton(QStringLiteral("Start"), bar);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    // Disabled until setCommands reports that a start or a stop is possible.
    m_startButton->setEnabled(false);
    // Clicking it does not take keyboard focus away from where it was.
    m_startButton->setFocusPolicy(Qt::NoFocus);
    connect(m_startButton, &QPushButton::clicked, this, [this] { m_logic->startStopClicked(); });
    bar->addWidget(m_startButton);
    m_rateBox = new QComboBox(bar);
    m_rateBox->setObjectName(QStringLiteral("rateBox"));
    m_rateBox->setFocusPolicy(Qt::NoFocus);
    for (const char* rate : core::graphRateStrings)
        m_rateBox->addItem(QString::fromLatin1(rate));
    m_rateBox->setCurrentIndex(12);
    // activated fires only on a user's choice, not on setCurrentIndex, so showRate does not feed
    // back into rateChosen.
    connect(m_rateBox, &QComboBox::activated, this,
            [this](int index) { m_logic->rateChosen(index); });
    bar->addWidget(new QLabel(QStringLiteral(" readings/s "), bar));
    bar->addWidget(m_rateBox);
    bar->addSeparator();
    m_trackX = new QCheckBox(QStringLiteral("Track Data X"), bar);
    m_trackY = new QCheckBox(QStringLiteral("Track Data Y"), bar);
    connect(m_trackX, &QCheckBox::toggled, this,
            [this](bool on) { m_logic->graphView().setTrackX(on); });
    connect(m_trackY, &QCheckBox::toggled, this,
            [this](bool on) { m_logic->graphView().setTrackY(on); });
    // Signals are blocked so mirroring the view's tracking into the boxes does not call setTrackX
    // or setTrackY back.
    m_logic->graphView().onTrackingChanged = [this] {
        const QSignalBlocker bx(m_trackX), by(m_trackY);
        m_trackX->setChecked(m_logic->graphView().trackingX());
        m_trackY->setChecked(m_logic->graphView().trackingY());
    };
    bar->addWidget(m_trackX);
    bar->addWidget(m_trackY);
    bar->addSeparator();
    bar->addAction(m_findData);
    bar->addAction(m_undoZoom);
    // Kept for placeOnScreen and fitToolBars, which measure it against the view bar.
    m_acquisitionBar = bar;
    // The view's buttons: beside the first bar when the window is wide enough, else below it
    // (resizeEvent), never folded away.
    bar = addToolBar(QStringLiteral("View"));
    bar->setObjectName(QStringLiteral("viewBar"));
    bar->setMovable(false);
    m_viewBar = bar;
    // Zoom buttons of both axes.
    struct ZoomButton {
        const char* name;
        const char* text;
        const char* hint;
        // A pointer to member lets one loop create and connect all four zoom buttons.
        void (app::GraphView::*zoom)();
    };
    for (const ZoomButton& z :
         {ZoomButton{"hplus", "+", "Zoom in on time", &app::GraphView::hPlus},
          ZoomButton{"hminus", "-", "Zoom out on time", &app::GraphView::hMinus},
          ZoomButton{"vplus", "+", "Zoom in on values", &app::GraphView::vPlus},
          ZoomButton{"vminus", "-", "Zoom out on values", &app::GraphView::vMinus}}) {
        QAction* a = bar->addAction(QString::fromLatin1(z.text));
        a->setObjectName(QString::fromLatin1(z.name));
        a->setToolTip(QString::fromLatin1(z.hint));
        // Copied out of the loop element: the initializer list is gone by the time the lambda
        // runs.
        const auto zoom = z.zoom;
        connect(a, &QAction::triggered, this, [this, zoom] {
            (m_logic->graphView().*zoom)();
            redrawGraph();
        });
    }
    // The graph types; the pressed button marks the one shown.
    bar->addSeparator();
    // An exclusive action group, so checking one type unchecks the others.
    auto* types = new QActionGroup(this);
    struct TypeButton {
        const char* text;
        const char* hint;
        graph::TGraphType type;
    };
    for (const TypeButton& t :
         {TypeButton{"Temperature", "Temperature", graph::gtTemp},
          TypeButton{"Current", "Current", graph::gtCurrent},
          TypeButton{"Electronics Temperature", "Electronics Temperature", graph::gtAmbient},
          TypeButton{"Peak/Valley/Plateau Temperature", "Peak/Valley Temperature",
                     graph::gtPeakTemp}}) {
        QAction* a = bar->addAction(QString::fromLatin1(t.text));
        a->setToolTip(QString::fromLatin1(t.hint));
        a->setCheckable(true);
        // The type kept as the action's data lets other code find the button for a given type.
        a->setData(int(t.type));
        types->addAction(a);
        const graph::TGraphType type = t.type;
        connect(a, &QAction::triggered, this, [this, type] {
            m_logic->graphView().changeGraphType(type);
            rebuildColorButtons();
            redrawGraph();
        });
    }
    m_typeButtons = types;
    // A type chosen from the graph's own menu checks the matching button here and rebuilds the
    // colour buttons.
    connect(m_graph, &GraphWidget::graphTypeChanged, this, [this](int type) {
        for (QAction* a : m_typeButtons->actions())
            if (a->data().toInt() == type) a->setChecked(true);
        rebuildColorButtons();
    });
    // In a viewer the tracking boxes are disabled.
    if (core::globals().viewFileMode) {
        m_trackX->setEnabled(false);
        m_trackY->setEnabled(false);
    }
}

void MainWindow::buildStatusBar() {
    // Minimum widths of the five panels; the 0 of panel 3 means no minimum and stretch 1, so that
    // panel takes the spare width.
    static const int widths[5] = {110, 70, 160, 0, 200};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        if (widths[i]) m_panels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(m_panels[i], widths[i] ? 0 : 1);
        // Every panel's clicks go through eventFilter.
        m_panels[i]->installEventFilter(this);
    }
    m_publishingStatus = new QLabel(this);
    m_publishingStatus->setObjectName(QStringLiteral("publishingStatus"));
    // A permanent widget sits at the right end of the status bar and is not hidden by temporary
    // status messages.
    statusBar()->addPermanentWidget(m_publishingStatus);
    m_publishingStatus->setVisible(!core::globals().viewFileMode);
}

void MainWindow::setPublishingStatus(const std::string& text, const std::string& detail) {
    m_publishingStatus->setText(q(text));
    m_publishingStatus->setToolTip(q(detail));
}

// A non-empty result names the open modal window by its title, or "a dialog" when it has none;
// with no modal window the result is empty.
std::string MainWindow::remoteBusyReason() const {
    if (const QWidget* modal = QApplication::activeModalWidget())
        return "a window is open at the station (" +
               (modal->windowTitle().isEmpty() ? std::string("a dialog")
                                               : modal->windowTitle().toStdString()) +
               ")";
    return {};
}

app::SaveOutcome MainWindow::saveRecording(app::SaveJob::Save save) {
    return saveWithProgress(this, std::move(save));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click on the status bar tells about lost readings, or opens the annotation.
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QLabel*>(watched) &&
        !core::globals().viewFileMode) {
        // The lost-readings notice takes the first click; after it panel 3 shows the annotation
        // again, and only later clicks open the annotation editor.
        if (m_logic->show_datadropped) {
            showMessage("Some readings from the probe were lost, probably as a result of heavy "
                        "performance demands on the PC, or network congestion. See " +
                        core::errorLog().fileName() + " for more details.");
            m_logic->show_datadropped = false;
            setStatusPanel(3, m_logic->annotation);
        } else if (m_annotationItem->isEnabled()) {
            fileAnnotation();
        }
        // The click is consumed whether or not anything opened.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Show events repeat, after hiding or minimising; m_shown keeps firstShowing to a single run.
    if (!m_shown) {
        m_shown = true;
        firstShowing();
    }
}

void MainWindow::firstShowing() {
    auto& cfg = core::config();
    m_baseCaption = q(core::globals().applicationTitle);
    // The saved placement is read against the desktop size; saved bounds are fitted into the
    // screen's free area, counting the frame.
    const app::WindowPlacement placement = app::readWindowPlacement(cfg, desktopSize());
    if (placement.maximised)
        showMaximized();
    else if (placement.hasBounds)
        setGeometry(app::fitIntoScreen(placement.bounds, freeScreenArea(*this), frameExtra(*this)));
    // Service mode disables the Advanced Mode item; applyAdvancedMode then shows the flags in the
    // menu check and the caption.
    app::readStartFlags(cfg, core::globals().advancedMode);
    const bool service = core::globals().serviceMode;
    m_advancedItem->setEnabled(!service);
    applyAdvancedMode();
    // The ticks start only now, so nothing drives the logic before the first showing; a viewer has
    // no ZRX step.
    m_timer.start();
    if (!core::globals().viewFileMode) m_zrxTimer.start();
    m_export->options = data::loadExportOptions(cfg);
    // After the logic's own first showing, the type button matching the graph parameters' type is
    // checked.
    m_logic->firstShowing();
    for (QAction* a : m_typeButtons->actions())
        if (a->data().toInt() == int(m_logic->graphParams().FGraphType)) a->setChecked(true);
    // The caller's hook runs last, once the window is fully set up.
    if (onFirstShown) onFirstShown();
}

void MainWindow::applyAdvancedMode() {
    auto& g = core::globals();
    // Blocks toggled, so setting the check here does not re-enter the handler that called this.
    const QSignalBlocker block(m_advancedItem);
    m_advancedItem->setChecked(g.advancedMode);
    QString caption = m_baseCaption;
    if (g.serviceMode)
        caption += QStringLiteral(" Service Mode");
    else if (g.advancedMode)
        caption += QStringLiteral(" Advanced Mode");
    // A viewer's caption names its file and replaces any mode suffix.
    if (g.viewFileMode && !g.viewFileName.empty())
        caption = QStringLiteral("Pyrolog - ") + QFileInfo(q(g.viewFileName)).fileName();
    setWindowTitle(caption);
}

void MainWindow::bringToFront() {
    // A minimised window is restored first, otherwise raising it would show nothing.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::tick() {
    // No tick runs while stayResponsive pumps events; the next timeout carries on.
    if (m_waiting) return;
    m_logic->onTimer();
    m_graph->updateCursorReadout();
    m_trackX->setChecked(m_logic->graphView().trackingX());
    if (m_startWhenReady) startIfReady();
}

void MainWindow::startWhenReady() {
    // Never armed in a viewer; the readiness clock is cleared so the 30 s wait counts from the
    // first tick that finds a probe online.
    m_startWhenReady = !core::globals().viewFileMode;
    m_readySince.invalidate();
}

void MainWindow::startIfReady() {
    // Every probe online, or at least one once the others had half a minute.
    auto& channels = m_logic->channels();
    int online = 0;
    for (int i = 0; i < channels.Count(); ++i)
        online += channels.Get(i)->ProbeOnline() ? 1 : 0;
    // Waits while no probe is online, while Start is disabled, or while a run is already going.
    if (online == 0 || !m_startButton->isEnabled() || core::globals().acquiring) return;
    // Started at the first tick with a probe online and not cleared if that probe drops out later.
    if (!m_readySince.isValid()) m_readySince.start();
    // With 4 channels and 2 online, Start is pressed once 30000 ms have passed since the clock
    // started; with all 4 online it is pressed at that same tick.
    if (online < channels.Count() && m_readySince.elapsed() < 30000) return;
    // Disarmed before starting, so one request starts at most one run.
    m_startWhenReady = false;
    m_logic->startStopClicked();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // The tool bars are re-wrapped on every resize.
    fitToolBars();
    // The probes' panel scrolls past a third of the window: the graph keeps the rest.
    m_channelPanel->setHeightLimit(std::max(60, height() * 3 / 10));
}

void MainWindow::placeOnScreen() {
    const QRect free = freeScreenArea(*this);
    const QSize extra = frameExtra(*this);
    // Room for the tool bars (wrapped into two rows, no button folded away), the probe buttons
    // and a graph whose time labels do not run into each other; a screen smaller than that
    // still gets the whole window on it.
    const int toolBars =
        std::max(m_acquisitionBar->sizeHint().width(), m_viewBar->sizeHint().width()) + 16;
    // At least 640 wide, or the wider bar's hint plus 16, and 440 high; a 700-pixel hint gives 716
    // by 440. Bounded by the free area less the frame so a small screen still holds the whole
    // window.
    QSize least(std::max(640, toolBars), 440);
    if (!free.isEmpty()) least = least.boundedTo(free.size() - extra);
    setMinimumSize(least);
    // The first size is 1100 by 720 from the free area's top-left, fitted into the screen; only
    // its size is used, and a saved placement in firstShowing may replace it.
    const QRect first = app::fitIntoScreen(QRect(free.topLeft(), QSize(1100, 720)), free, extra);
    resize(first.size());
}

void MainWindow::fitToolBars() {
    if (!m_acquisitionBar || !m_viewBar) return;
    // Wraps when both hints plus 8 exceed the width: hints of 600 and 450 give 1058, so a
    // 1000-wide window wraps.
    const bool wrap =
        m_acquisitionBar->sizeHint().width() + m_viewBar->sizeHint().width() + 8 > width();
    // Only a change of state touches the break, so repeated resizes never insert a second one.
    if (wrap == m_toolBarsWrapped) return;
    m_toolBarsWrapped = wrap;
    if (wrap)
        insertToolBarBreak(m_viewBar);
    else
        removeToolBarBreak(m_viewBar);
}

void MainWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Restoring from minimised re-applies the mode caption, which setTaskbarCaption may have
    // replaced.
    if (e->type() == QEvent::WindowStateChange && !isMinimized()) applyAdvancedMode();
}

// ---- commands

void MainWindow::fileOpen() {
    auto& cfg = core::config();
    // The last folder is remembered in the config; one that no longer exists falls back to the
    // working directory.
    QString dir = q(cfg.readString("Main", "OpenDir", QDir::currentPath().toStdString()));
    if (!QDir(dir).exists()) dir = QDir::currentPath();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), dir,
                                                      QStringLiteral("Data files (*.dat)"));
    if (file.isEmpty()) return;
    cfg.writeString("Main", "OpenDir", QFileInfo(file).absolutePath().toStdString());
    // A recording opens in a viewer process of its own; this window keeps acquiring.
    QStringList args{file};
    // The viewer is given service or advanced mode on its command line.
    if (core::globals().serviceMode)
        args << QStringLiteral("-SM");
    else if (core::globals().advancedMode)
        args << QStringLiteral("-xA");
    // A detached process runs on its own; this window neither waits for it nor ends it.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), args))
        showMessage("The viewer for " + file.toStdString() + " could not be started.");
}

bool MainWindow::saveTo(const QString& headerPath) {
    const std::string path = headerPath.toStdString();
    // Publishing is told a save is under way; saving(false) follows whatever the outcome.
    m_logic->publishing().saving(true);
    const app::SaveOutcome outcome = saveWithProgress(this, m_logic->recordingWriter(path));
    m_logic->publishing().saving(false);
    switch (outcome.kind) {
    case app::SaveOutcome::saved:
        // Only a successful save marks the recording as saved.
        m_logic->recordingSaved();
        return true;
    case app::SaveOutcome::noData:
        showMessage(app::noSaveDataText);
        return false;
    case app::SaveOutcome::failed: {
        // Nothing recorded is lost by a failed save: the message says where it is.
        const std::string kept = m_logic->keptReadingsText();
        showMessage(outcome.message + (kept.empty() ? "" : "\n\n" + kept));
        return false;
    }
    // Any other outcome shows nothing here.
    default:
        return false;
    }
}

void MainWindow::fileSave() {
    // A running acquisition must be stopped first; if the user declines, nothing is saved.
    if (!m_logic->askStopAcquisition()) return;
    // Nothing to save is said before a file name is asked for.
    if (!m_logic->channels().HaveData() || m_logic->graphView().pointsPresent == 0) {
        showMessage(app::noSaveDataText);
        return;
    }
    auto& cfg = core::config();
    QString dir = q(cfg.readString("Main", "SaveDir", QDir::currentPath().toStdString()));
    if (!QDir(dir).exists()) dir = QDir::currentPath();
    // A name that sorts by time and does not overwrite the last run's.
    const QString suggested = QDir(dir).filePath(
        QString::fromStdString(data::fileDateTime(data::dateTimeNow()) + ".dat"));
    // When set, saveFileOverride replaces the file dialog and receives the suggested path.
    const QString file = saveFileOverride
                             ? saveFileOverride(suggested)
                             : QFileDialog::getSaveFileName(this, QStringLiteral("Save"), suggested,
                                                            QStringLiteral("Data files (*.dat)"));
    if (file.isEmpty()) return;
    cfg.writeString("Main", "SaveDir", QFileInfo(file).absolutePath().toStdString());
    // ".dat" is added unless the name already ends with it in any case: "run.DAT" stays, "run"
    // becomes "run.dat".
    saveTo(file.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive) ? file : file + ".dat");
}

void MainWindow::fileAnnotation() {
    AnnotationDialog dialog(this);
    // Panel 3 is updated only when edit returns true.
    if (dialog.edit(m_logic->annotation)) setStatusPanel(3, m_logic->annotation);
}

void MainWindow::graphSetup() {
    TGraphSetupForm form(m_logic->graphParams(), this);
    form.load();
    // Accepted settings go to the config; the rate box and the time base then follow the user
    // rate, where a rate of 10 gives a time base of 100 (1000 / 10).
    if (form.exec() == QDialog::Accepted) {
        m_logic->graphParams().SaveTo(core::config());
        showRate(app::rateListIndex(m_logic->graphParams().FuserRate));
        m_logic->graphView().setTimeBase(1000.0 / m_logic->graphParams().FuserRate);
        redrawGraph();
    }
}

void MainWindow::probeStatistics() {
    auto stats = std::make_unique<app::ProbeStats>(
        app::probeStatsSources(m_logic->session().probeRefs()), core::config(),
        m_logic->graphParams().FGraphType == graph::gtCurrent);
    auto* form = new TProbeStatsForm(std::move(stats), this);
    // The form deletes itself when it is closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    closeProbeStatistics(); // one at a time: it shows the probes as they were when it opened
    m_probeStats = form;
    form->show();
}

void MainWindow::toggleChannel(int i) {
    // The view holds the shown state; the button's strike-out and the panel's check follow it.
    m_logic->graphView().toggleChannelShown(i);
    const bool shown = m_logic->graphView().channelShown(i);
    QFont f = probeButton(i)->font();
    f.setStrikeOut(!shown);
    probeButton(i)->setFont(f);
    m_channelPanel->setShown(i, shown);
    redrawGraph();
}

void MainWindow::probeMenu(int i) {
    // A click beyond the present channels opens nothing.
    if (i >= m_logic->channels().Count()) return;
    // The view decides which items this channel gets, from viewer mode and whether a run is going.
    const app::ProbeMenu items =
        m_logic->graphView().probeMenu(i, core::globals().viewFileMode, core::globals().acquiring);
    QMenu menu(this);
    if (items.probeSettings) {
        menu.addAction(QStringLiteral("Probe Settings..."), this,
                       [this, i] { editProbeSettings(i); });
    }
    if (items.virtualSettings) {
        QAction* edit =
            menu.addAction(QStringLiteral("Virtual Probe Settings..."), this, [this, i] {
                graph::TRtGraphBuffer* ch = m_logic->channels().Get(i);
                // Caption and hint both take the edited description; the button is struck out
                // while the channel is hidden.
                if (editVirtualProbe(this, m_logic->virtualProbes(), *ch, i)) {
                    setProbeButton(i, ch->probe_desc, ch->probe_desc,
                                   !m_logic->graphView().channelShown(i));
                    redrawGraph();
                }
            });
        // The item is shown but disabled when the virtual probes cannot be edited.
        edit->setEnabled(m_logic->virtualProbes().editable());
    }
    if (items.displayOnGraph) {
        QAction* shown = menu.addAction(QStringLiteral("Display On Graph"));
        shown->setCheckable(true);
        shown->setChecked(m_logic->graphView().channelShown(i));
        connect(shown, &QAction::triggered, this, [this, i] { toggleChannel(i); });
    }
    if (items.largeDisplay) {
        menu.addAction(QStringLiteral("Large Display"), this, [this, i] {
            graph::TRtGraphBuffer* channel = m_logic->channels().Get(i);
            auto* big = new TBigReadingForm(probeButton(i)->text(), this);
            big->setAttribute(Qt::WA_DeleteOnClose);
            // The channel holds a plain pointer to the window, so it has to be cleared when the
            // window is destroyed.
            channel->bigReadingWin = big;
            // The channel forgets the window when it closes.
            connect(big, &QObject::destroyed, this, [this, i, big] {
                // Index and pointer are checked again because the channels may have changed, or
                // another Large Display replaced this one, before the window closed.
                if (i < m_logic->channels().Count() &&
                    m_logic->channels().Get(i)->bigReadingWin == big)
                    m_logic->channels().Get(i)->bigReadingWin = nullptr;
            });
            big->show();
        });
    }
    if (items.probeSettings) {
        QAction* update = menu.addAction(QStringLiteral("Update Firmware..."), this,
                                         [this, i] { updateFirmware(i); });
        const acquisition::ProbeRef& probe = m_logic->channels().Get(i)->probe();
        // Firmware updates and calibration uploads are disabled while a run is going.
        update->setEnabled(app::firmwareUpdateOffered(probe) && !core::globals().acquiring);
        QAction* upload = menu.addAction(QStringLiteral("Upload Calibration..."), this,
                                         [this, i] { uploadCalibration(i); });
        upload->setEnabled(probe.online() && !core::globals().acquiring);
    }
    if (items.probeSettings && core::globals().serviceMode) {
        QAction* flags = menu.addAction(QStringLiteral("Probe Flags..."), this, [this, i] {
            // An index beyond the present channels gives an empty probe reference.
            const acquisition::ProbeRef probe = i < m_logic->channels().Count()
                                                    ? m_logic->channels().Get(i)->probe()
                                                    : acquisition::ProbeRef();
            showProbeFlags(this, probe, operations());
        });
        flags->setEnabled(!core::globals().acquiring);
    }
    if (items.readingsDetail)
        menu.addAction(QStringLiteral("Readings Detail..."), this,
                       [this, i] { readingsDetail(i); });
    if (items.zrxSettings) {
        menu.addAction(QStringLiteral("ZRX Settings..."), this, [this, i] { zrxSettings(i); })
            ->setEnabled(items.zrxEnabled);
    }
    // The menu opens just below the probe button.
    menu.exec(probeButton(i)->mapToGlobal(QPoint(0, probeButton(i)->height())));
}

void MainWindow::readingsDetail(int i) {
    const acquisition::ProbeRef probe = i < m_logic->channels().Count()
                                            ? m_logic->channels().Get(i)->probe()
                                            : acquisition::ProbeRef();
    showReadingsDetail(this, probe);
}

void MainWindow::zrxSettings(int i) {
    const acquisition::ProbeRef probe = i < m_logic->channels().Count()
                                            ? m_logic->channels().Get(i)->probe()
                                            : acquisition::ProbeRef();
    // Nothing happens without a probe, or when askSaveNewData returns false; accepted ZRX settings
    // rebuild the connections.
    if (!probe || !m_logic->askSaveNewData(false)) return;
    if (showZrxSettings(this, probe)) m_logic->ChangeConnections(true);
}

void MainWindow::updateFirmware(int i) {
    // The probe is looked up again after each modal step: the channels may change while a
    // dialog is open.
    auto probeOf = [this, i]() -> acquisition::ProbeRef {
        if (i >= m_logic->channels().Count()) return {};
        const acquisition::ProbeRef& probe = m_logic->channels().Get(i)->probe();
        return app::firmwareUpdateOffered(probe) ? probe : acquisition::ProbeRef();
    };
    acquisition::ProbeRef probe = probeOf();
    const auto snapshot = probe.snapshot();
    // No snapshot means the probe is not offered an update, and nothing happens.
    if (!snapshot) return;
    // The probe's generation chooses both the file filter and the check of the chosen file.
    const bool v9 = snapshot->params->Fv9Probe;
    QString file;
    // The file dialog opens again after each rejected file, until an accepted file is picked or
    // the dialog is cancelled.
    for (;;) {
        file = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                            q(app::firmwareDialogFilter(v9)));
        if (file.isEmpty()) return;
        if (app::firmwareFileAccepted(file.toStdString(), v9)) break;
        QMessageBox::warning(this, windowTitle(), q(app::wrongFirmwareMessage));
    }
    if (QMessageBox::question(this, windowTitle(), q(app::firmwareConfirmMessage),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    probe = probeOf();
    probe::TProbeCommBase* target = probe.operationTarget();
    // The probe may have gone during the dialogs; without a target the update stops silently.
    if (!target) return;
    const app::OperationResult result = operations().saveAppToROM(*target, file.toStdString());
    if (!result.failures.empty()) {
        // Fetched again without the update filter, so the failure text can tell whether the probe
        // sits in its flash loader.
        probe = i < m_logic->channels().Count() ? m_logic->channels().Get(i)->probe()
                                                : acquisition::ProbeRef();
        QMessageBox::warning(
            this, windowTitle(),
            q(app::firmwareFailureText(result.failures, app::probeInFlashLoader(probe))));
    } else if (result.ok() && core::globals().muxMode) {
        // Probes behind a multiplexer are power-cycled after an update, without the question.
        core::globals().warnOnReboot = false;
        // The reset stops the tick around it, as the Run menu's Reset does.
        m_timer.stop();
        m_logic->ResetProbes();
        m_timer.start();
    }
}

void MainWindow::uploadCalibration(int i) {
    // The probe is looked up again after each modal step: the channels may change while a
    // dialog is open.
    auto probeOf = [this, i]() -> probe::TProbeCommBase* {
        if (i >= m_logic->channels().Count()) return nullptr;
        const acquisition::ProbeRef& probe = m_logic->channels().Get(i)->probe();
        return probe.online() ? probe.operationTarget() : nullptr;
    };
    // Without an online probe no file is asked for.
    if (!probeOf()) return;
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Upload Calibration"),
                                                      QString(), q(app::calibrationDialogFilter));
    if (file.isEmpty()) return;
    // A non-empty problem text refuses the file before any confirmation.
    if (const std::string problem = app::calibrationFileProblem(file.toStdString());
        !problem.empty()) {
        QMessageBox::warning(this, windowTitle(), q(problem));
        return;
    }
    if (QMessageBox::question(this, windowTitle(), q(app::calibrationConfirmMessage),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    probe::TProbeCommBase* target = probeOf();
    if (!target) return;
    const app::OperationResult result =
        app::uploadCalibration(operations(), *target, file.toStdString());
    const QString text = q(app::calibrationOutcomeText(result));
    // Success shows an information box, anything else a warning, with the same text.
    if (result.ok())
        QMessageBox::information(this, windowTitle(), text);
    else
        QMessageBox::warning(this, windowTitle(), text);
}

// ---- app::MainView

void MainWindow::setStatusPanel(int panel, const std::string& text) {
    // Panel numbers outside 0 to 4 are ignored.
    if (panel < 0 || panel >= 5) return;
    m_panels[panel]->setText(q(text));
    // A panel too narrow for its text (four multiplexers' addresses) shows the whole on hover.
    m_panels[panel]->setToolTip(q(text));
}

void MainWindow::rebuildChannelControls(int count) {
    m_channelPanel->rebuild(count, core::globals().viewFileMode);
    // The panel is hidden when there are no channels.
    m_channelPanel->setVisible(count > 0);
    // The colour buttons are rebuilt for the new set of channels.
    rebuildColorButtons();
}

QLineEdit* MainWindow::readout(int i) const {
    return m_channelPanel->readout(i);
}

QToolButton* MainWindow::probeButton(int i) const {
    return m_channelPanel->button(i);
}

void MainWindow::rebuildColorButtons() {
    for (int i = 0; i < m_channelPanel->count(); ++i) {
        QWidget* box = m_channelPanel->colorBox(i);
        if (!box) continue;
        // A button may be the one being clicked: it goes once its signal has returned.
        for (QToolButton* old : box->findChildren<QToolButton*>()) {
            // The "deleted" mark lets colorButtons skip buttons still waiting for deleteLater.
            old->setProperty("deleted", true);
            old->hide();
            old->deleteLater();
        }
        const auto buttons = m_logic->graphView().colorButtons(i);
        for (size_t k = 0; k < buttons.size(); ++k) {
            auto* b = new QToolButton(box);
            // The names carry channel and position; colorButtons sorts by them.
            b->setObjectName(QStringLiteral("colorButton%1_%2").arg(i).arg(k));
            b->setFixedSize(14, 14);
            const QString c = graph::toQColor(buttons[k].color).name();
            // A hidden line shows its colour as a frame only.
            b->setStyleSheet(
                buttons[k].hidden
                    ? QStringLiteral("border: 2px solid %1; background: none;").arg(c)
                    : QStringLiteral("border: 1px solid gray; background: %1;").arg(c));
            b->setToolTip(QStringLiteral("Click: colour; Shift-click: hide or show the line"));
            // The lambda captures only the indexes; colorButtonClicked asks the view again, and
            // its range check catches a position that no longer exists.
            connect(b, &QToolButton::clicked, this, [this, i, k] {
                colorButtonClicked(i, int(k),
                                   QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
            });
            box->layout()->addWidget(b);
        }
    }
    // The panel is refitted once the buttons have changed its size.
    m_channelPanel->refit();
}

std::vector<QToolButton*> MainWindow::colorButtons(int i) const {
    std::vector<QToolButton*> out;
    if (i < 0 || i >= m_channelPanel->count() || !m_channelPanel->colorBox(i)) return out;
    for (QToolButton* b : m_channelPanel->colorBox(i)->findChildren<QToolButton*>())
        if (!b->property("deleted").toBool()) out.push_back(b);
    std::sort(out.begin(), out.end(),
              [](QToolButton* a, QToolButton* b) { return a->objectName() < b->objectName(); });
    return out;
}

void MainWindow::colorButtonClicked(int i, int k, bool shift) {
    const auto buttons = m_logic->graphView().colorButtons(i);
    // A position beyond the view's present buttons does nothing.
    if (k < 0 || k >= int(buttons.size())) return;
    const app::ColorButton b = buttons[size_t(k)];
    if (shift) {
        m_logic->graphView().toggleLine(i, b.field);
    } else {
        const QColor now = graph::toQColor(b.color);
        // The present colour is offered as the first custom colour too.
        QColorDialog::setCustomColor(0, now);
        const QColor chosen = QColorDialog::getColor(now, this);
        // A cancelled dialog returns an invalid colour, and nothing changes.
        if (!chosen.isValid()) return;
        m_logic->graphView().setValueColor(i, b.field, graph::fromQColor(chosen));
        const graph::TRtGraphBuffer& ch = *m_logic->channels().Get(i);
        const std::string& header = core::globals().viewFileName;
        // When a recording file name is set, the new colours are written into it; a failure only
        // brings a message, and the colour stays on screen.
        if (!header.empty() && !app::writeRecordingColors(header, ch.colorIndex(), ch.graphColors))
            showMessage("The colours could not be written into \"" + header + "\".");
    }
    // Rebuilt after a shift-click too, so a hidden line's button takes its frame-only look.
    rebuildColorButtons();
    refreshGraph();
}

void MainWindow::setProbeButton(int i, const std::string& caption, const std::string& hint,
                                bool struckOut) {
    if (i < 0 || i >= m_channelPanel->count()) return;
    QToolButton* b = m_channelPanel->button(i);
    // The panel is refitted only when the caption's text changed.
    const bool refit = b->text() != q(caption);
    b->setText(q(caption));
    b->setToolTip(lines(hint));
    // The channel's colour, as on the graph and in its key.
    if (i < m_logic->channels().Count()) {
        QPixmap swatch(14, 14);
        // The swatch is the channel's temperature line colour.
        swatch.fill(graph::toQColor(m_logic->channels().Get(i)->graphColors[graph::lcTemp]));
        b->setIcon(QIcon(swatch));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    QFont f = b->font();
    f.setStrikeOut(struckOut);
    b->setFont(f);
    m_channelPanel->setShown(i, !struckOut);
    if (refit) m_channelPanel->refit();
}

void MainWindow::setReadout(int i, const std::string& text, bool enabled, const std::string& hint) {
    if (i < 0 || i >= m_channelPanel->count()) return;
    QLineEdit* box = m_channelPanel->readout(i);
    // The text is set only when it differs, so an unchanged read-out keeps its cursor and
    // selection.
    if (box->text() != q(text)) box->setText(q(text));
    box->setEnabled(enabled);
    box->setToolTip(lines(hint));
}

void MainWindow::setStartButton(app::StartButton state) {
    switch (state) {
    case app::StartButton::start:
        m_startButton->setText(QStringLiteral("Start"));
        // Clearing the style sheet gives back the default look after the coloured Stop or Start.
        m_startButton->setStyleSheet({});
        break;
    case app::StartButton::starting:
        m_startButton->setText(QStringLiteral("Starting..."));
        break;
    case app::StartButton::stop:
        m_startButton->setText(QStringLiteral("Stop"));
        m_startButton->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
        break;
    case app::StartButton::startAfterStop:
        m_startButton->setText(QStringLiteral("Start"));
        m_startButton->setStyleSheet(QStringLiteral("color: green; font-weight: bold"));
        break;
    }
}

void MainWindow::setCommands(const app::CommandState& s) {
    const bool viewer = core::globals().viewFileMode;
    // In a viewer every acquisition command is disabled whatever the logic reports; the Start
    // button serves both start and stop, so either enables it.
    m_startButton->setEnabled((s.start || s.stop) && !viewer);
    m_startItem->setEnabled(s.start && !viewer);
    m_stopItem->setEnabled(s.stop && !viewer);
    // Reset is offered only while Stop is not.
    m_resetItem->setEnabled(!s.stop && !viewer);
    m_connectionItem->setEnabled(s.connection && !viewer);
    m_annotationItem->setEnabled(s.annotation);
    m_rateBox->setEnabled(s.rateBox && !viewer);
    m_saveItem->setEnabled(s.save && !viewer);
    m_statsItem->setEnabled(!viewer);
    // Service mode keeps Advanced Mode disabled.
    m_advancedItem->setEnabled(s.advancedItem && !core::globals().serviceMode);
}

void MainWindow::showRate(int listIndex) {
    // setCurrentIndex does not emit activated, so this does not reach rateChosen.
    m_rateBox->setCurrentIndex(listIndex);
}

void MainWindow::refreshGraph() {
    m_graph->refresh();
}

void MainWindow::redrawGraph() {
    // The 200 ms tick draws only while a run goes on; a change of view draws at once.
    m_graph->refresh();
    m_graph->redraw();
}

void MainWindow::showMessage(const std::string& text) {
    QMessageBox::information(this, windowTitle(), lines(text));
}

void MainWindow::setTaskbarCaption(const std::string& text) {
    setWindowTitle(q(text));
}

void MainWindow::setBusy(bool busy) {
    // Override cursors stack: each setBusy(true) needs its own setBusy(false).
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool MainWindow::runPortSetup() {
    // When set, portSetupOverride replaces the dialog entirely.
    if (portSetupOverride) return portSetupOverride();
    // Cleared first, so a cancelled setup or one without a multiplexer leaves no choice behind.
    m_muxChoice.reset();
    if (m_portSetup->exec() != QDialog::Accepted) return false;
    if (m_portSetup->use_mux)
        m_muxChoice =
            app::MuxChoice{m_portSetup->selectedMuxes(), m_portSetup->Port1Check->isChecked()};
    return true;
}

void MainWindow::usbMuxConnected() {
    m_portSetup->usbMuxConnected();
}

void MainWindow::closeProbeStatistics() {
    if (m_probeStats) m_probeStats->close();
}

void MainWindow::processMessagesUntil(uint32_t ms, const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    // done is checked before each round and rounds are about 10 ms apart, so a 500 ms limit gives
    // at most about 50 rounds of event handling.
    while (!done() && waited.elapsed() < qint64(ms)) {
        stayResponsive();
        QThread::msleep(10);
    }
}

void MainWindow::showProgress(const std::string& text) {
    m_panels[4]->setText(q(text));
    // The same text also goes to onProgress while that hook is set.
    if (onProgress) onProgress(q(text));
    stayResponsive();
}

void MainWindow::stayResponsive() {
    // A nested call returns at once, so events are never pumped from inside a pump.
    if (m_waiting) return;
    m_waiting = true;
    // User input is excluded, so no click or key can start a command in the middle of the step.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_waiting = false;
    // What arrived meanwhile goes back in the queue, in its order, for when the step is done.
    for (const HeldMessage& h : std::exchange(m_held, {}))
        m_target->post(h.message, h.wParam, h.lParam);
}

void MainWindow::postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_target->post(message, wParam, lParam);
}

app::UnitAsker& MainWindow::units() {
    return *m_units;
}

void MainWindow::keepAwake(bool on) {
    // Logged once per window; later refusals are silent.
    if (!m_power->keepAwake(on) && !m_awakeRefusalLogged) {
        m_awakeRefusalLogged = true;
        core::logEvent("The computer may go to sleep while Pyrolog runs: no power service "
                       "(logind on the system bus) answers to keep it awake.");
    }
}

app::TProbeOperationStatus& MainWindow::operations() {
    return m_operations->status();
}

} // namespace pyrolog::ui
