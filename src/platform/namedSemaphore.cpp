/*
 * Returns whether a POSIX named semaphore already exists, by opening it and closing it at once.
 */
#include "platform/namedSemaphore.h"

#include <fcntl.h>
#include <semaphore.h>

namespace pyrolog::platform {

bool namedSemaphoreExists(const std::string& name) {
    // Empty names and names containing '/' are refused, since the system name is '/' followed by
    // this one.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    // Without O_CREAT, sem_open only opens an existing semaphore and never creates one.
    sem_t* s = sem_open(("/" + name).c_str(), 0);
    if (s == SEM_FAILED) return false;
    sem_close(s);
    return true;
}

} // namespace pyrolog::platform
