#pragma once
// The subcommands of pyrolog-cli. Each command lives in its own unit and registers here.

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wholeFile.h"

namespace pyrolog::cli {

// Wrong arguments: the message is shown with a hint to --help; exit code 2.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CliCommand {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    void (*help)(std::ostream& out);
};

const std::vector<CliCommand>& commands();

// Runs the program with argv (without the program name); returns the exit code.
int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Shared helpers for commands.
// The value after option args[i] (i moves on to it); EUsageError when there is none.
const std::string& optionValue(const std::vector<std::string>& args, size_t& i);
// "--seconds N": a positive number of seconds, else EUsageError.
double secondsValue(const std::vector<std::string>& args, size_t& i);
// A whole input file: a regular file within the ceiling of its kind, else an error that says why.
std::string readFileBytes(const std::string& path, const platform::FileKind& kind);
// Writes beside the target and renames, so an interrupted write or a full disk never leaves half
// a file; raises with the reason otherwise.
void writeFileAtomically(const std::string& path, const std::string& bytes);
// Text from a file or a device made safe for a terminal: control characters and DEL as \r, \n,
// \t or \xNN, and a backslash doubled.
std::string escapeControls(const std::string& text);

} // namespace pyrolog::cli
