#pragma once
// Machine-readable record of everything a stand-in device exchanged: tests wait on it and assert on
// it, pyrolog-sim writes it as JSON lines.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pyrolog::sim {

enum class TSimDir { HostToDevice, DeviceToHost, Event };

struct TSimRecord {
    double timeMs = 0;  // since the host started
    std::string device; // device name
    TSimDir dir = TSimDir::Event;
    std::string kind;    // "command", "reply", "tunnel", "modbus", "module", "loader", "port", ...
    std::string decoded; // e.g. "V", "R e=1 addr=0x0000 len=8", "state running -> monitor"
    std::string
        verdict;     // "ok", "nak", "bad check byte", "ignored: speed 9600", "fault: silence"...
    std::string hex; // raw bytes
    std::string toJson() const;
};

// Shared sink for the JSON-lines file of the pyrolog-sim process.
class TSimJsonSink {
public:
    explicit TSimJsonSink(const std::string& path);
    ~TSimJsonSink();
    void write(const TSimRecord& r);

private:
    std::mutex m_;
    FILE* f_ = nullptr;
};

class TSimLog {
public:
    using Pred = std::function<bool(const TSimRecord&)>;
    TSimLog(std::string device, std::chrono::steady_clock::time_point epoch,
            std::shared_ptr<TSimJsonSink> sink = nullptr);

    void add(TSimDir dir, std::string kind, std::string decoded, std::string verdict = "ok",
             std::string hex = {});
    std::vector<TSimRecord> records() const;
    std::vector<TSimRecord> find(const Pred& pred) const;
    size_t count(const Pred& pred) const;
    // Waits until a record satisfying pred exists (also one added before the call).
    bool waitFor(const Pred& pred, std::chrono::milliseconds timeout) const;
    void clear();

private:
    std::string device_;
    std::chrono::steady_clock::time_point epoch_;
    std::shared_ptr<TSimJsonSink> sink_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<TSimRecord> records_;
};

// Common predicates.
TSimLog::Pred hostSent(const std::string& decodedPrefix);
TSimLog::Pred deviceSent(const std::string& decodedPrefix);

} // namespace pyrolog::sim
