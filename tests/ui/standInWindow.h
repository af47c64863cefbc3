#pragma once
#include <memory>
#include <vector>

#include "sim/simHost.h"
#include "ui/mainWindow.h"

namespace pyrolog::test {

// The main window on stand-in probes of the "swl" line set-up, one per serial port COM1..COMn,
// opened and given up to 30 s for every probe to run.
std::unique_ptr<ui::MainWindow> windowOnStandIns(sim::TSimHost& host,
                                                 std::vector<sim::TSimDeviceOptions> probes);
// Every probe thread of the registry is running, and there are `count` of them.
bool allProbesOnline(app::MainWindowLogic& logic, int count);
// The Options menu's item of that text as the menu shows it on opening, or null.
QAction* optionsItem(QMainWindow& window, const QString& text);

} // namespace pyrolog::test
