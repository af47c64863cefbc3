// pyrolog-cli: the program's headless front for service staff and scripts.

#include "cli/cliCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return pyrolog::cli::dispatch(args, std::cout, std::cerr);
}
