#pragma once
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/events.h"

namespace pyrolog::core {

// The event log: one line per event, "date time: message". It moves itself aside to
// event_log_previous.txt once it passes 1 MiB, or empties itself when the older one cannot go.
// Any thread may write; a failed write throws EInOutError to the caller.
class TErrorFile {
public:
    explicit TErrorFile(const std::string& dir);
    void write(const std::string& message);
    const std::string& fileName() const { return m_fileName; }
    int64_t fileSize() const;

private:
    std::string m_dir;
    std::string m_fileName;
    int64_t m_fileSize = 0;
    mutable std::mutex m_lock;
};

class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process's event log in the program folder, made on first use.
TErrorFile& errorLog();
// Writes to the event log and swallows a failure: for worker threads, which must go on.
void logEvent(const std::string& message) noexcept;

// A lock with a wait that always succeeds: a recursive critical section behind Wait/Signal.
class TMutex {
public:
    bool Wait(uint32_t /*timeoutMs*/) {
        m_section.lock();
        return true;
    }
    void Signal() { m_section.unlock(); }

private:
    std::recursive_mutex m_section;
};

// A waitable object: Wait is true when it is signalled within the time given.
class TWaitObject {
public:
    explicit TWaitObject(bool manualReset = false) : m_handle(manualReset, false) {}
    virtual ~TWaitObject() = default;
    bool Wait(uint32_t timeoutMs) { return m_handle.Wait(timeoutMs); }
    virtual void Signal() = 0;

protected:
    platform::TEvent m_handle;
};

} // namespace pyrolog::core
