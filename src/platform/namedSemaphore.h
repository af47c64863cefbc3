#pragma once
#include <string>

namespace pyrolog::platform {

// Whether a named system semaphore exists, that is, another program holds it ("can be opened").
bool namedSemaphoreExists(const std::string& name);

} // namespace pyrolog::platform
