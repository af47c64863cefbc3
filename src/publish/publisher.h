#pragma once
// Publishes the readings of a session on an MQTT broker (topics: topics.h, payloads: payload.h),
// and takes remote commands when asked to.
//
// It is an observer: it is told of readings after they are recorded and keeps its own bounded
// buffer, so a slow or absent broker never holds up recording. Its one thread owns the broker
// connection: it gathers each probe's readings for the batch interval, publishes them and, at QoS
// 1, keeps every message until the broker acknowledged it. A connection that is lost is made
// again (every 0.5 s, then less often, up to every 10 s); what was not acknowledged is sent again
// first, in order, then what came meanwhile. Readings the buffer cannot hold are counted, logged
// and reported on <prefix>/status, never dropped silently.
//
// Lifetime: stop() (or the destructor) publishes what it holds while the broker takes it (at most
// the time given), says "offline" and joins the thread. The command handler is called on the
// publisher's thread and must not wait on anything; replies come back through reply().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "publish/publishSettings.h"
#include "publish/readingFeed.h"
#include "publish/remoteCommand.h"

namespace pyrolog::publish {

struct PublisherOptions {
    PublishSettings settings;
    std::string password;
    std::string version; // of the program, in <prefix>/status
};

struct PublisherStatus {
    bool connected = false;
    uint64_t buffered = 0;      // readings held for the broker
    uint64_t dropped = 0;       // readings the buffer could not hold
    uint64_t published = 0;     // readings the broker took
    std::string problem;        // why it is not connected, empty when it is
    bool remoteControl = false; // commands are taken
    // "MQTT: connected", "MQTT: buffering (12 readings)"; with ", 3 lost" after losses.
    std::string text() const;
};

class PublisherEngine;

class Publisher : public ReadingFeed {
public:
    // Called on the publisher's thread for each well-formed command; it must answer (reply())
    // without waiting for the answer itself.
    using CommandHandler = std::function<void(const RemoteCommand& command)>;

    // Starts the thread; raises BrokerUrlError for an unusable broker URL or topic prefix.
    // Remote control is on only with settings.remoteControl, a handler, and a user with a password.
    explicit Publisher(PublisherOptions options, CommandHandler handler = {});
    ~Publisher() override;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void stop(int flushMs = 2000);

    void probeChanged(int channel, const ProbeInfo& info) override;
    void readings(int channel, std::span<const TimedReading> batch) override;
    void runChanged(RunState state, int64_t startMs) override;
    // The answer to a command; any thread.
    void reply(const CommandReply& reply);

    PublisherStatus status() const;
    const std::string& topicPrefix() const { return m_prefix; }
    const BrokerAddress& broker() const { return m_broker; }

private:
    friend class PublisherEngine;
    struct Input {
        int channel;
        TimedReading reading;
    };
    void run(const std::stop_token& stop);

    const PublisherOptions m_options;
    const BrokerAddress m_broker;
    const std::string m_prefix;
    const CommandHandler m_handler;

    // What the other threads hand over; the thread takes it whole.
    mutable std::mutex m_inputLock;
    std::vector<Input> m_readings;
    std::vector<std::pair<int, ProbeInfo>> m_probes;
    std::vector<CommandReply> m_replies;
    bool m_runChanged = false;
    RunState m_run = RunState::idle;
    int64_t m_runStart = 0;
    std::condition_variable m_wake;

    // Readings held (handed over, pending or unacknowledged) and those that did not fit.
    std::atomic<uint64_t> m_held{0}, m_dropped{0};

    mutable std::mutex m_statusLock;
    PublisherStatus m_status;

    std::atomic<int> m_flushMs{2000};
    std::unique_ptr<PublisherEngine> m_engine;
    std::jthread m_thread; // last: started once everything it uses exists
};

} // namespace pyrolog::publish
