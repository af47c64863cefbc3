// pyrolog-cli: the program's headless front for service staff and scripts.

#include "cli/cliCommand.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The serial ports live on a thread with a Qt event loop.
    QCoreApplication application(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return pyrolog::cli::dispatch(args, std::cout, std::cerr);
}
