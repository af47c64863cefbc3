/*
 * Carries a session's readings from the recording threads to one publishing thread. The
 * constructor checks the broker URL and the topic prefix, builds the engine and starts the thread.
 * Other threads hand probes, readings, run changes and replies over under m_inputLock. The
 * thread's loop has the engine take that input and step the connection, then copies a status
 * snapshot under m_statusLock for status(). stop() sets the flush time and wakes and joins the
 * thread, which then runs the engine's finish.
 */
#include "publish/publisher.h"

#include "publish/publisherEngine.h"

namespace pyrolog::publish {

namespace {

// An empty Broker setting gets its own message, before parsing.
BrokerAddress brokerOf(const PublishSettings& s) {
    if (s.url.empty()) throw BrokerUrlError("No broker address is set.");
    return parseBrokerUrl(s.url);
}

std::string prefixOf(const PublishSettings& s, const BrokerAddress& broker) {
    const std::string prefix = s.topicPrefix(broker);
    if (const std::string why = topicPrefixProblem(prefix); !why.empty())
        throw BrokerUrlError("The topic prefix \"" + prefix + "\" " + why);
    return prefix;
}

} // namespace

std::string PublisherStatus::text() const {
    std::string t = connected ? "MQTT: connected"
                              : "MQTT: buffering (" + std::to_string(buffered) +
                                    (buffered == 1 ? " reading)" : " readings)");
    if (dropped > 0) t += ", " + std::to_string(dropped) + " lost";
    return t;
}

Publisher::Publisher(PublisherOptions options, CommandHandler handler)
    : m_options(std::move(options)), m_broker(brokerOf(m_options.settings)),
      m_prefix(prefixOf(m_options.settings, m_broker)), m_handler(std::move(handler)) {
    // The engine reads m_options, m_broker, m_prefix and m_handler, so it is built after them. The
    // status is set before the thread starts, so status() has a value at once.
    m_engine = std::make_unique<PublisherEngine>(*this);
    m_status = m_engine->snapshot();
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

Publisher::~Publisher() {
    stop();
}

// After the first join the thread is no longer joinable, so a second call, as from the destructor,
// returns here.
void Publisher::stop(int flushMs) {
    if (!m_thread.joinable()) return;
    m_flushMs = flushMs;
    {
        // The stop is requested under the lock the thread waits with, so it cannot fall between
        // the thread's check of the stop and its sleep.
        std::lock_guard g(m_inputLock);
        m_thread.request_stop();
    }
    m_wake.notify_all();
    m_thread.join();
}

void Publisher::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        m_engine->takeInput();
        const int wait = m_engine->step(20);
        {
            std::lock_guard g(m_statusLock);
            m_status = m_engine->snapshot();
        }
        // step returns 0 when it already waited inside the connection's loop, so the loop then
        // goes round again at once.
        if (wait > 0) {
            std::unique_lock g(m_inputLock);
            m_wake.wait_for(g, std::chrono::milliseconds(wait),
                            [&] { return stop.stop_requested(); });
        }
    }
    m_engine->finish(m_flushMs);
    std::lock_guard g(m_statusLock);
    m_status = m_engine->snapshot();
}

void Publisher::probeChanged(int channel, const ProbeInfo& info) {
    std::lock_guard g(m_inputLock);
    m_probes.emplace_back(channel, info);
}

void Publisher::readings(int channel, std::span<const TimedReading> batch) {
    const uint64_t capacity = m_options.settings.bufferReadings;
    std::lock_guard g(m_inputLock);
    for (const TimedReading& r : batch) {
        // Readings past capacity are counted, not kept. Example: capacity 1000, 999 held, a batch
        // of 3: one is kept and two are counted in m_dropped.
        if (m_held.load(std::memory_order_relaxed) >= capacity) {
            ++m_dropped;
            continue;
        }
        ++m_held;
        m_readings.push_back({channel, r});
    }
}

void Publisher::runChanged(RunState state, int64_t startMs) {
    std::lock_guard g(m_inputLock);
    m_run = state;
    m_runStart = startMs;
    m_runChanged = true;
}

void Publisher::reply(const CommandReply& reply) {
    std::lock_guard g(m_inputLock);
    m_replies.push_back(reply);
}

PublisherStatus Publisher::status() const {
    std::lock_guard g(m_statusLock);
    return m_status;
}

} // namespace pyrolog::publish
