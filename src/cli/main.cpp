// pyrolog-cli: the program's headless front for service staff and scripts.

#include "cli/cliCommand.h"

#include <QCoreApplication>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The serial ports live on a thread with a Qt event loop.
    QCoreApplication application(argc, argv);
    // Qt takes the user's locale for the C library; the output here is for scripts (CSV, figures
    // read back by programs), so numbers keep "." whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::string> args(argv + 1, argv + argc);
    return pyrolog::cli::dispatch(args, std::cout, std::cerr);
}
