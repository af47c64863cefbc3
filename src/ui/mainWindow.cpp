#include "ui/mainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include "app/windowSettings.h"
#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::ui {

namespace {

QSize desktopSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(0, 0);
}

// Commands that other parts of the program bring are shown disabled until they are there.
QAction* item(QMenu* menu, const QString& text, const QKeySequence& key = {}) {
    QAction* a = menu->addAction(text);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setEnabled(false);
    return a;
}

} // namespace

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString::fromStdString(core::globals().applicationTitle));
    resize(1000, 680);
    buildMenus();
    buildToolBar();
    buildStatusBar();
    auto* graph = new QWidget(this);
    graph->setObjectName(QStringLiteral("graph"));
    graph->setAutoFillBackground(true);
    QPalette pal = graph->palette();
    pal.setColor(QPalette::Window, Qt::black);
    graph->setPalette(pal);
    setCentralWidget(graph);
}

void TMainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    item(file, QStringLiteral("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    item(file, QStringLiteral("Save"));
    item(file, QStringLiteral("&Export (ASCII)..."));
    item(file, QStringLiteral("Annotation..."));
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
    item(run, QStringLiteral("Start"), QKeySequence(Qt::CTRL | Qt::Key_R));
    item(run, QStringLiteral("Stop"), QKeySequence(Qt::CTRL | Qt::Key_T));
    item(run, QStringLiteral("Reset"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    item(run, QStringLiteral("Macro..."));
    run->setEnabled(!core::globals().viewFileMode);

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    item(options, QStringLiteral("Connection..."));
    item(options, QStringLiteral("Graph..."));
    item(options, QStringLiteral("Probes..."));
    item(options, QStringLiteral("All Probes"));
    item(options, QStringLiteral("Probe Statistics"));
    options->addSeparator();
    m_advancedItem = options->addAction(QStringLiteral("A&dvanced Mode"));
    m_advancedItem->setCheckable(true);
    m_advancedItem->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
    connect(m_advancedItem, &QAction::toggled, this, [this](bool on) {
        core::globals().advancedMode = on;
        applyAdvancedMode();
    });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    m_helpContents = item(help, QStringLiteral("Contents"));
}

void TMainWindow::buildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Acquisition"));
    bar->setObjectName(QStringLiteral("acquisitionBar"));
    bar->setMovable(false);
    m_startButton = new QPushButton(QStringLiteral("Start"), bar);
    m_startButton->setEnabled(false);
    bar->addWidget(m_startButton);
    m_rateBox = new QComboBox(bar);
    for (const char* rate : core::graphRateStrings) m_rateBox->addItem(QString::fromLatin1(rate));
    m_rateBox->setCurrentIndex(12);
    bar->addWidget(m_rateBox);
}

void TMainWindow::buildStatusBar() {
    static const int widths[5] = {110, 70, 160, 0, 180};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        if (widths[i]) m_panels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(m_panels[i], widths[i] ? 0 : 1);
    }
    m_panels[1]->setText(QStringLiteral("IDLE"));
    if (core::globals().viewFileMode) m_panels[0]->setText(QStringLiteral("HISTORY DATA"));
}

void TMainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        firstShowing();
    }
}

void TMainWindow::firstShowing() {
    auto& cfg = core::config();
    m_baseCaption = QString::fromStdString(core::globals().applicationTitle);
    const app::TWindowPlacement placement = app::readWindowPlacement(cfg, desktopSize());
    if (placement.maximised) showMaximized();
    else if (placement.hasBounds) setGeometry(placement.bounds);
    const bool fromCommandLine = core::globals().advancedMode;
    app::readStartFlags(cfg, fromCommandLine);
    const bool service = core::globals().serviceMode;
    m_helpContents->setVisible(service);
    m_advancedItem->setEnabled(!service);
    applyAdvancedMode();
    if (onFirstShown) onFirstShown();
}

void TMainWindow::applyAdvancedMode() {
    auto& g = core::globals();
    const QSignalBlocker block(m_advancedItem);
    m_advancedItem->setChecked(g.advancedMode);
    if (g.serviceMode) setWindowTitle(m_baseCaption + QStringLiteral(" Service Mode"));
    else if (g.advancedMode) setWindowTitle(m_baseCaption + QStringLiteral(" Advanced Mode"));
    else setWindowTitle(m_baseCaption);
}

void TMainWindow::bringToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void TMainWindow::closeEvent(QCloseEvent* e) {
    m_panels[3]->setText(QStringLiteral("Shutting down..."));
    core::globals().shuttingDown = true;
    app::TCloseSettings s;
    s.viewer = core::globals().viewFileMode;
    s.normalState = !isMaximized() && !isMinimized();
    s.bounds = geometry();
    s.maximised = isMaximized();
    s.desktop = desktopSize();
    app::writeCloseSettings(core::config(), s);
    core::globals().deleteTempFiles();
    e->accept();
}

} // namespace pyrolog::ui
