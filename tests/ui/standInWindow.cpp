/*
 * Opens the main window on simulated probes for the UI tests. Each option set becomes an "swl"
 * probe on COM1..COMn in the shared configuration. The startup and reboot questions are switched
 * off, and the window is shown and polled until every probe runs. allProbesOnline is that poll's
 * predicate, and optionsItem finds an Options entry after letting the menu fill itself.
 */
#include "standInWindow.h"

#include <QMenu>
#include <QMenuBar>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"
#include "ui/uiTestApp.h"

namespace pyrolog::test {

std::unique_ptr<ui::MainWindow> windowOnStandIns(sim::TSimHost& host,
                                                 std::vector<sim::TSimDeviceOptions> probes) {
    auto& cfg = core::config();
    // The port list is rebuilt from scratch, so ports from an earlier test don't add probes.
    cfg.ClearPorts();
    const int count = int(probes.size());
    for (int i = 0; i < count; ++i) {
        const std::string name = "COM" + std::to_string(i + 1);
        // Each probe's device port path becomes the device of COMi.
        cfg.setPortDevice(name, host.addProbe("swl", std::move(probes[size_t(i)])).portPath());
        cfg.AddPort(name);
    }
    cfg.writeBool("Main", "AskUnits", false);
    cfg.writeBool("Main", "WarnOnReboot", false);
    core::globals().dontAskAboutRateChange = true;
    core::globals().modbusOnExit = false;
    core::globals().shuttingDown = false; // a window closed before in this process set it

    auto window = std::make_unique<ui::MainWindow>();
    // Port setup always reports success, so no port window opens.
    window->portSetupOverride = [] { return true; };
    window->show();
    // Waits up to 30 s. The window is returned either way, and callers check allProbesOnline
    // themselves.
    spin(30000, [&] { return allProbesOnline(window->logic(), count); });
    return window;
}

bool allProbesOnline(app::MainWindowLogic& logic, int count) {
    // The count must match exactly, so an extra or missing thread fails.
    if (logic.session().probes().Count() != count) return false;
    for (int i = 0; i < count; ++i)
        if (!logic.session().probes().Get(i)->online()) return false;
    return true;
}

QAction* optionsItem(QMainWindow& window, const QString& text) {
    for (QAction* a : window.menuBar()->actions()) {
        if (a->text() != "&Options") continue;
        // Emitting aboutToShow lets the menu build its items as it would on opening.
        Q_EMIT a->menu()->aboutToShow();
        for (QAction* item : a->menu()->actions())
            if (item->text() == text) return item;
    }
    return nullptr;
}

} // namespace pyrolog::test
