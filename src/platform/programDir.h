#pragma once
#include <string>

namespace pyrolog::platform {

// The folder that holds prb.ini, vprobe.ini and the event logs: $PYROLOG_HOME when set (created if
// missing), else the program's own folder when it is writable, else the per-user application data
// folder. Never ends with a separator.
std::string programDir();

// The program file's folder, without trailing separator.
std::string executableDir();

// True when the given path lies on an optical disc (the program must be copied to a disk first).
bool isOnOpticalMedium(const std::string& path);

} // namespace pyrolog::platform
