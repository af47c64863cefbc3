/*
 * Records the messages and events of one simulated device, timed from a given epoch, and writes
 * each record as a JSON line to an optional shared file. add stamps the record, passes it to the
 * sink, appends it under the mutex and wakes waitFor callers, which re-check their predicate over
 * all records. records, find and count take the same mutex and return copies or counts. hostSent
 * and deviceSent build predicates on direction and a decoded-text prefix.
 */
#include "sim/simLog.h"

#include <algorithm>

namespace pyrolog::sim {

static void jsonString(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A dir that is neither host-to-device nor device-to-host is written as "event".
std::string TSimRecord::toJson() const {
    std::string out = "{\"t\":";
    char buf[32];
    // Three decimals, so 12.3456 ms becomes 12.346.
    std::snprintf(buf, sizeof buf, "%.3f", timeMs);
    out += buf;
    out += ",\"device\":";
    jsonString(out, device);
    out += ",\"dir\":";
    out += dir == TSimDir::HostToDevice   ? "\"in\""
           : dir == TSimDir::DeviceToHost ? "\"out\""
                                          : "\"event\"";
    out += ",\"kind\":";
    jsonString(out, kind);
    out += ",\"decoded\":";
    jsonString(out, decoded);
    out += ",\"verdict\":";
    jsonString(out, verdict);
    out += ",\"hex\":";
    jsonString(out, hex);
    out += '}';
    return out;
}

// If the file cannot be opened, f_ stays null and write does nothing.
TSimJsonSink::TSimJsonSink(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {}

TSimJsonSink::~TSimJsonSink() {
    if (f_) std::fclose(f_);
}

void TSimJsonSink::write(const TSimRecord& r) {
    if (!f_) return;
    const std::string line = r.toJson();
    // The line is built before locking, so only the file writes are serialised. The flush after
    // each line keeps the file complete up to the last record.
    std::lock_guard lock(m_);
    std::fputs(line.c_str(), f_);
    std::fputc('\n', f_);
    std::fflush(f_);
}

TSimLog::TSimLog(std::string device, std::chrono::steady_clock::time_point epoch,
                 std::shared_ptr<TSimJsonSink> sink)
    : device_(std::move(device)), epoch_(epoch), sink_(std::move(sink)) {}

void TSimLog::add(TSimDir dir, std::string kind, std::string decoded, std::string verdict,
                  std::string hex) {
    TSimRecord r;
    // Fractional milliseconds since the epoch; logs given the same epoch get comparable times.
    r.timeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - epoch_)
                   .count();
    r.device = device_;
    r.dir = dir;
    r.kind = std::move(kind);
    r.decoded = std::move(decoded);
    r.verdict = std::move(verdict);
    r.hex = std::move(hex);
    // The sink is written before the record is stored, outside this log's mutex.
    if (sink_) sink_->write(r);
    {
        std::lock_guard lock(m_);
        records_.push_back(std::move(r));
    }
    // Notified after the lock is released; each waiter re-runs its predicate.
    cv_.notify_all();
}

std::vector<TSimRecord> TSimLog::records() const {
    std::lock_guard lock(m_);
    return records_;
}

std::vector<TSimRecord> TSimLog::find(const Pred& pred) const {
    std::lock_guard lock(m_);
    std::vector<TSimRecord> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out), pred);
    return out;
}

size_t TSimLog::count(const Pred& pred) const {
    std::lock_guard lock(m_);
    return static_cast<size_t>(std::count_if(records_.begin(), records_.end(), pred));
}

bool TSimLog::waitFor(const Pred& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    // The predicate is also checked on entry, so an already logged match returns true at once;
    // false means the timeout passed with no match.
    return cv_.wait_for(lock, timeout,
                        [&] { return std::any_of(records_.begin(), records_.end(), pred); });
}

void TSimLog::clear() {
    std::lock_guard lock(m_);
    records_.clear();
}

TSimLog::Pred hostSent(const std::string& prefix) {
    return [prefix](const TSimRecord& r) {
        // rfind at position 0 is a starts-with test; an empty prefix matches every record in that
        // direction.
        return r.dir == TSimDir::HostToDevice && r.decoded.rfind(prefix, 0) == 0;
    };
}

TSimLog::Pred deviceSent(const std::string& prefix) {
    return [prefix](const TSimRecord& r) {
        return r.dir == TSimDir::DeviceToHost && r.decoded.rfind(prefix, 0) == 0;
    };
}

} // namespace pyrolog::sim
