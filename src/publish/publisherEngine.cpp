/*
 * Keeps the broker connection for one Publisher and runs on that Publisher's thread. Each step
 * notes losses, connects when an attempt is due, runs the connection's loop and pumps messages.
 * Messages wait in three places: m_control (statuses, replies and statistics, untracked and
 * bounded), m_resend (unacknowledged messages after a loss) and each channel's pending readings,
 * read from a head index. Tracked messages stay in m_inFlight by message id until the broker
 * answers. The owner's m_held count goes down when readings are acknowledged, refused, cannot be
 * sent, or are not published.
 */
#include "publish/publisherEngine.h"

#include <algorithm>

#include "core/exUtils.h"

namespace pyrolog::publish {

namespace {

using namespace std::chrono_literals;

// Messages on their way to the broker at once; more wait in the buffer.
constexpr size_t window = 16;
// Readings in one message: a batch interval's worth at 1000/s, and whole minutes of a slow probe
// after the broker was away.
constexpr size_t maxPerMessage = 1000;
// connect doubles the wait between attempts up to this. An accepted connection sets it back to 500
// ms.
constexpr auto maxBackoff = 10s;
// A broker that accepts the connection but never answers it.
constexpr auto answerTimeout = 10s;
// Control messages kept at once; queueControl drops the oldest beyond this.
constexpr size_t maxControl = 1000;

void log(const std::string& text) {
    core::logEvent("MQTT: " + text);
}

// Rounds down to the whole second, also before zero: 2345 gives 2000, -1500 gives -2000.
int64_t wholeSecond(int64_t t) {
    return t - ((t % 1000) + 1000) % 1000;
}

} // namespace

// Remote control needs the setting, a handler, a broker user and a password, all four.
PublisherEngine::PublisherEngine(Publisher& owner)
    : m_owner(owner), m_settings(owner.m_options.settings), m_prefix(owner.m_prefix),
      m_remote(owner.m_options.settings.remoteControl && owner.m_handler &&
               !owner.m_options.settings.userName(owner.m_broker).empty() &&
               !owner.m_options.password.empty()) {
    if (m_settings.remoteControl && !m_remote && owner.m_handler)
        log("remote control stays off: it takes commands only over a connection with a broker "
            "user and password.");
}

PublisherEngine::~PublisherEngine() = default;

void PublisherEngine::takeInput() {
    {
        std::lock_guard g(m_owner.m_inputLock);
        // The engine's vectors were cleared after their last use, so each swap hands the owner
        // back empty vectors that keep their capacity.
        m_input.swap(m_owner.m_readings);
        m_probeInput.swap(m_owner.m_probes);
        m_replyInput.swap(m_owner.m_replies);
        if (m_owner.m_runChanged) {
            m_owner.m_runChanged = false;
            // A run state that is the same as the last one is not published again, unless one was
            // already due.
            m_runDue = m_runDue || m_run != m_owner.m_run || m_runStart != m_owner.m_runStart;
            m_run = m_owner.m_run;
            m_runStart = m_owner.m_runStart;
        }
    }
    if (!m_probeInput.empty()) {
        for (auto& [channel, info] : m_probeInput) {
            Channel& c = m_channels[channel];
            c.info = std::move(info);
            // A probe with no serial that is not virtual stays unknown: its readings are held but
            // not published.
            c.known = !c.info.serial.empty() || c.info.isVirtual;
            if (c.known) m_topics.set(channel, c.info.serial, c.info.link);
            c.statusDue = c.known;
        }
        m_probeInput.clear();
        // The names of all known channels are asked for again, not only those that changed.
        renameChannels();
    }
    for (const CommandReply& r : m_replyInput) {
        log("command " + r.idJson + " " + r.command + ": " + (r.ok ? "done, " : "refused, ") +
            r.text);
        queueControl(m_prefix + "/reply", replyPayload(r), false);
    }
    m_replyInput.clear();
    if (m_input.empty()) return;
    const auto now = Clock::now();
    uint64_t notKept = 0;
    for (const Publisher::Input& in : m_input) {
        Channel& c = m_channels[in.channel];
        if (m_settings.statistics) addStatistics(c, in.reading);
        if (!m_settings.readings) {
            ++notKept;
            continue;
        }
        // waitingSince marks when the first reading began to wait, and the batch interval counts
        // from it.
        if (c.head == c.pending.size()) c.waitingSince = now;
        c.pending.push_back(in.reading);
    }
    // Readings that are not published leave the held count here.
    m_owner.m_held -= notKept;
    m_input.clear();
}

void PublisherEngine::renameChannels() {
    for (auto& [channel, c] : m_channels) {
        if (!c.known) continue;
        const std::string name = m_topics.name(channel);
        if (name == c.name) continue;
        // A retained status under the old name would stand for a probe that is not there.
        if (!c.statusTopic.empty()) {
            // An empty retained payload clears the retained message on the broker.
            queueControl(c.statusTopic, {}, true);
            c.statusTopic.clear();
        }
        c.name = name;
        c.statusDue = true;
    }
}

void PublisherEngine::addStatistics(Channel& c, const TimedReading& r) {
    const int64_t second = wholeSecond(r.t);
    // A reading from another second closes the summary of the second before.
    if (c.stats.count > 0 && second != c.stats.t) flushStatistics(c);
    const double v = r.reading.TemperatureValue;
    if (c.stats.count == 0) {
        c.stats = {};
        c.stats.t = second;
    }
    // A NaN still starts the second but is not counted in it.
    if (!(v == v)) return; // a NaN is no temperature
    c.stats.min = c.stats.count ? std::min(c.stats.min, v) : v;
    c.stats.max = c.stats.count ? std::max(c.stats.max, v) : v;
    c.stats.sum += v;
    c.stats.last = v;
    ++c.stats.count;
}

void PublisherEngine::flushStatistics(Channel& c) {
    // A summary is of the moment: when the broker is away it is not kept.
    if (c.known && !c.name.empty() && m_connection && m_connection->accepted())
        queueControl(m_prefix + "/" + c.name + "/statistics", statisticsPayload(c.info, c.stats),
                     false, m_settings.qos);
    c.stats = {};
}

void PublisherEngine::queueControl(std::string topic, std::string payload, bool retain, int qos) {
    if (m_control.size() >= maxControl) m_control.pop_front();
    Message m;
    m.topic = std::move(topic);
    m.payload = std::move(payload);
    m.retain = retain;
    m.qos = qos;
    m_control.push_back(std::move(m));
}

std::string PublisherEngine::stationStatus(bool online) const {
    StationStatus s;
    s.online = online;
    s.host = hostName();
    s.version = m_owner.m_options.version;
    s.buffered = m_owner.m_held.load();
    s.dropped = m_owner.m_dropped.load();
    s.remoteControl = m_remote;
    return stationStatusPayload(s);
}

// Each distinct problem is logged once, and again only after a success cleared it, so repeated
// failing attempts do not fill the log.
void PublisherEngine::setProblem(const std::string& text) {
    m_problem = text;
    if (text.empty()) {
        m_problemLogged.clear();
    } else if (text != m_problemLogged) {
        log(text);
        m_problemLogged = text;
    }
}

void PublisherEngine::connect(Clock::time_point now) {
    MqttConnection::Options o;
    o.broker = m_owner.m_broker;
    o.caFile = m_settings.caFile;
    o.clientId = m_settings.clientIdOrDefault();
    o.user = m_settings.userName(o.broker);
    o.password = m_owner.m_options.password;
    o.willTopic = m_prefix + "/status";
    o.willPayload = "{\"state\":\"offline\"}";
    o.mqtt5 = m_mqtt5;
    MqttConnection::Events e;
    e.connected = [this](int reason, const std::string& text) { onConnected(reason, text); };
    e.published = [this](int mid, int reason) { onPublished(mid, reason); };
    e.message = [this](const std::string& topic, const std::string& payload) {
        onMessage(topic, payload);
    };
    // The next attempt is set before this one is tried. Example: 500 ms, then 1 s, 2 s, 4 s, 8 s,
    // then 10 s from there on.
    m_nextAttempt = now + m_backoff;
    m_backoff = std::min<std::chrono::milliseconds>(m_backoff * 2, maxBackoff);
    try {
        m_connection = std::make_unique<MqttConnection>(o, std::move(e));
    } catch (const MqttError& err) {
        setProblem(std::string("cannot connect to ") + o.broker.text() + ": " + err.what());
    }
}

void PublisherEngine::onConnected(int reason, const std::string& text) {
    if (reason != 0) {
        // A broker of MQTT 3.1.1 only: the next attempt speaks its version.
        if (m_mqtt5 && (reason == 1 || reason == 132)) {
            m_mqtt5 = false;
            m_nextAttempt = Clock::now();
            return;
        }
        setProblem("cannot connect to " + m_owner.m_broker.text() + ": " + text);
        return;
    }
    m_backoff = 500ms;
    setProblem({});
    log("connected to " + m_owner.m_broker.text() + ", topics under " + m_prefix + "/" +
        (m_remote ? ", remote control on" : ""));
    // The retained state goes first, then what waited.
    m_control.push_front(Message{0, m_prefix + "/status", stationStatus(true), 0, 1, true});
    m_statusSent = Clock::now();
    // The count just sent in the retained status, so noteDrops does not send it again at once.
    m_statusDropped = m_owner.m_dropped.load();
    // The run and each known probe's retained status are sent again on every new connection.
    m_runDue = true;
    for (auto& [channel, c] : m_channels)
        c.statusDue = c.known;
    if (m_remote) m_connection->subscribe(m_prefix + "/command", 1);
}

void PublisherEngine::connectionLost(std::string why) {
    const bool wasUp = m_connection && m_connection->everAccepted();
    // What the broker did not acknowledge goes again first, in the order it was made.
    for (auto& [mid, m] : m_inFlight)
        m_resend.push_back(std::move(m));
    m_inFlight.clear();
    std::sort(m_resend.begin(), m_resend.end(),
              [](const Message& a, const Message& b) { return a.seq < b.seq; });
    m_connection.reset();
    const std::string reason = why.empty() ? std::string("no reason given") : why;
    setProblem(wasUp ? "the connection to " + m_owner.m_broker.text() + " was lost (" + reason +
                           "); readings are held until it is back"
                     : "cannot connect to " + m_owner.m_broker.text() + ": " + reason);
    // A later attempt already set is kept; one that is past is moved a backoff ahead.
    if (m_nextAttempt < Clock::now()) m_nextAttempt = Clock::now() + m_backoff;
}

void PublisherEngine::onPublished(int mid, int reason) {
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end()) return;
    const Message& m = it->second;
    // Reason codes from 0x80 on are failures.
    if (reason >= 0x80) {
        // The broker will not take it (no right to publish there): sending it again would not
        // help. It is counted as lost, and said.
        m_owner.m_dropped += m.readings;
        log("the broker refused " + std::to_string(m.readings) + " readings on " + m.topic + ": " +
            MqttConnection::refusalText(reason, m_mqtt5));
    } else {
        m_published += m.readings;
    }
    m_owner.m_held -= m.readings;
    m_inFlight.erase(it);
}

void PublisherEngine::onMessage(const std::string& topic, const std::string& payload) {
    if (!m_remote || topic != m_prefix + "/command") return;
    RemoteCommand command;
    std::string error;
    // The log shows at most 200 characters of the payload.
    const std::string excerpt = payload.substr(0, 200);
    if (!parseCommand(payload, command, error)) {
        log("command refused: " + error + ": " + excerpt);
        CommandReply r;
        // The reply carries whatever id and command parseCommand filled in, so the sender can
        // match it.
        r.idJson = command.idJson;
        r.command = command.command;
        r.text = "malformed command: " + error;
        queueControl(m_prefix + "/reply", replyPayload(r), false);
        return;
    }
    log("command received: " + excerpt);
    m_owner.m_handler(command);
}

// Returns false when the connection did not take the message now (a negative id), so the caller
// keeps it queued. An MqttError counts its readings as lost and returns true, so the caller drops
// it from the queue. Only tracked messages enter m_inFlight.
bool PublisherEngine::send(Message& m, bool track) {
    int mid = -1;
    try {
        mid = m_connection->publish(m.topic, m.payload, m.qos, m.retain);
    } catch (const MqttError& e) {
        // It will never fit: counted and said, not sent again and again.
        log(e.what());
        m_owner.m_dropped += m.readings;
        m_owner.m_held -= m.readings;
        m.readings = 0;
        return true;
    }
    if (mid < 0) return false;
    if (track) m_inFlight.emplace(mid, std::move(m));
    return true;
}

// The order is control messages, run, probe statuses, resends, then new readings. Each stage stops
// at the first refused send, so nothing overtakes a message still waiting. The window limits only
// tracked messages.
void PublisherEngine::pump(Clock::time_point now, bool all) {
    if (!m_connection || !m_connection->accepted()) return;
    while (!m_control.empty()) {
        if (!send(m_control.front(), false)) return;
        m_control.pop_front();
    }
    if (m_runDue) {
        Message m{0, m_prefix + "/run", runPayload(m_run, m_runStart), 0, 1, true};
        if (!send(m, false)) return;
        m_runDue = false;
    }
    for (auto& [channel, c] : m_channels) {
        if (!c.statusDue || c.name.empty()) continue;
        Message m{0, m_prefix + "/" + c.name + "/status", probeStatusPayload(c.info), 0, 1, true};
        if (!send(m, false)) return;
        c.statusDue = false;
        c.statusTopic = m_prefix + "/" + c.name + "/status";
    }
    while (!m_resend.empty() && inFlight() < window) {
        if (!send(m_resend.front(), true)) return;
        m_resend.pop_front();
    }
    if (m_channels.empty()) return;
    std::vector<Channel*> order;
    for (auto& [channel, c] : m_channels)
        order.push_back(&c);
    // The starting channel moves on each pump. Example: 3 channels and m_rotate 4 start with the
    // second channel.
    const size_t first = size_t(m_rotate++) % order.size();
    const auto batch = std::chrono::milliseconds(m_settings.batchMs);
    for (size_t k = 0; k < order.size() && inFlight() < window; ++k) {
        Channel& c = *order[(first + k) % order.size()];
        if (!c.known || c.name.empty()) continue; // kept until the probe is known
        for (;;) {
            const size_t waiting = c.pending.size() - c.head;
            if (waiting == 0 || inFlight() >= window) break;
            // Outside finish, a channel sends only once 1000 readings wait or the batch interval
            // has passed since waitingSince.
            if (!all && waiting < maxPerMessage && now - c.waitingSince < batch) break;
            const size_t n = std::min(waiting, maxPerMessage);
            Message m;
            m.seq = ++m_seq;
            m.topic = m_prefix + "/" + c.name + "/readings";
            // The reserve assumes about 160 bytes per reading.
            m.payload.reserve(64 + n * 160);
            appendReadingsPayload(m.payload, c.info,
                                  std::span<const TimedReading>(c.pending.data() + c.head, n));
            m.readings = n;
            m.qos = m_settings.qos;
            if (!send(m, true)) return;
            c.head += n;
            c.waitingSince = now;
            if (c.head == c.pending.size()) {
                c.pending.clear();
                c.head = 0;
            } else if (c.head >= 4096 && c.head * 2 >= c.pending.size()) {
                c.pending.erase(c.pending.begin(), c.pending.begin() + std::ptrdiff_t(c.head));
                c.head = 0;
            }
        }
    }
}

// Logs once when losses begin, then a count once no new loss came for 2 s. Example: the losses go
// from 0 to 50: "buffer is full" is logged at once, and "50 readings..." 2 s after the count stops
// changing.
void PublisherEngine::noteDrops(Clock::time_point now) {
    const uint64_t dropped = m_owner.m_dropped.load();
    if (dropped != m_droppedSeen) {
        if (m_droppedSeen == m_droppedLogged)
            log("the buffer for the broker is full (" + std::to_string(m_settings.bufferReadings) +
                " readings): readings are lost for the broker until it takes them again.");
        m_droppedSeen = dropped;
        m_dropsChanged = now;
    } else if (m_droppedSeen != m_droppedLogged && now - m_dropsChanged > 2s) {
        log(std::to_string(m_droppedSeen - m_droppedLogged) +
            " readings could not be held for the broker and were not published.");
        m_droppedLogged = m_droppedSeen;
    }
    // <prefix>/status tells the count too, at most once a second.
    if (dropped != m_statusDropped && now - m_statusSent >= 1s && m_connection &&
        m_connection->accepted()) {
        queueControl(m_prefix + "/status", stationStatus(true), true);
        m_statusDropped = dropped;
        m_statusSent = now;
    }
    if (!m_settings.statistics) return;
    // A probe that stopped sending still gets its last second summed up.
    const auto epochNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    for (auto& [channel, c] : m_channels)
        if (c.stats.count > 0 && epochNow - c.stats.t > 2000) flushStatistics(c);
}

// Returns how long run should wait: without a connection, the time until the next attempt, clamped
// to 1..waitMs. Otherwise it returns 0, since the connection's loop was given waitMs.
int PublisherEngine::step(int waitMs) {
    const auto now = Clock::now();
    noteDrops(now);
    if (!m_connection) {
        if (now >= m_nextAttempt) connect(now);
        if (!m_connection) {
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - now).count();
            return int(std::clamp<int64_t>(until, 1, waitMs));
        }
        m_connectStarted = now;
    }
    if (!m_connection->loop(waitMs)) {
        connectionLost(m_connection->lastError());
        return 0;
    }
    // A connection that is open but was never accepted is dropped after answerTimeout.
    if (!m_connection->accepted() && Clock::now() - m_connectStarted > answerTimeout) {
        connectionLost("the broker did not answer within 10 s");
        return 0;
    }
    pump(Clock::now(), false);
    return 0;
}

void PublisherEngine::finish(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    takeInput();
    while (m_connection && m_connection->accepted() && Clock::now() < deadline) {
        // With all set, readings go out without waiting for the batch interval, until nothing
        // waits, the deadline passes or the connection fails.
        pump(Clock::now(), true);
        bool waiting = !m_inFlight.empty() || !m_resend.empty() || !m_control.empty();
        for (auto& [channel, c] : m_channels)
            waiting = waiting || (c.known && c.head < c.pending.size());
        if (!waiting) break;
        if (!m_connection->loop(20)) break;
    }
    if (const uint64_t held = m_owner.m_held.load(); held > 0)
        log(std::to_string(held) + " readings held for the broker were not published: it did "
                                   "not take them before publishing ended.");
    // A time an hour ahead is past the 2 s quiet period, so any losses not yet logged are logged
    // now.
    noteDrops(Clock::now() + 1h);
    if (m_connection && m_connection->accepted()) {
        Message m{0, m_prefix + "/status", stationStatus(false), 0, 1, true};
        // The offline status is tracked so the loop can wait up to 20 × 50 ms for its
        // acknowledgment. It carries no readings, so the held count stays the same.
        if (send(m, true))
            for (int i = 0; i < 20 && !m_inFlight.empty(); ++i)
                if (!m_connection->loop(50)) break;
        m_connection->disconnect();
        log("disconnected from " + m_owner.m_broker.text());
    }
    m_connection.reset();
}

PublisherStatus PublisherEngine::snapshot() const {
    PublisherStatus s;
    s.connected = m_connection && m_connection->accepted();
    s.buffered = m_owner.m_held.load();
    s.dropped = m_owner.m_dropped.load();
    s.published = m_published;
    // The problem and remote control are reported only in the state where each applies: the
    // problem only while not connected, remote control only while connected.
    s.problem = s.connected ? std::string() : m_problem;
    s.remoteControl = m_remote && s.connected;
    return s;
}

} // namespace pyrolog::publish
