// pyrolog-cli: the program's headless front for service staff and scripts.

#include "cli/cliCommand.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Drawing needs fonts, hence the GUI application, on the off-screen platform unless the
    // caller chose one; every other command runs without a display. The serial ports live on a
    // thread with a Qt event loop.
    std::unique_ptr<QCoreApplication> application;
    if (!args.empty() && args[0] == "plot") {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Qt takes the user's locale for the C library; the output here is for scripts (CSV, figures
    // read back by programs), so numbers keep "." whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    return pyrolog::cli::dispatch(args, std::cout, std::cerr);
}
