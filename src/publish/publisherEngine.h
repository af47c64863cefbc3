#pragma once
// The publisher's thread side: the broker connection, each probe's readings waiting for their
// batch, the messages not yet acknowledged, and the retained state told again at each connection.
// Only the publisher's thread touches it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "publish/mqttConnection.h"
#include "publish/payload.h"
#include "publish/publisher.h"
#include "publish/topics.h"

namespace pyrolog::publish {

class PublisherEngine {
public:
    using Clock = std::chrono::steady_clock;

    explicit PublisherEngine(Publisher& owner);
    ~PublisherEngine();

    // Takes what the other threads handed over.
    void takeInput();
    // Connects when it is time, runs the connection for at most `waitMs` and publishes what is
    // due. Returns how long the caller may wait before the next step when not connected (0 when
    // the connection did the waiting).
    int step(int waitMs);
    // Publishes what is held while the broker takes it (at most `ms`), says offline, disconnects.
    void finish(int ms);
    PublisherStatus snapshot() const;

private:
    struct Message {
        uint64_t seq = 0;
        std::string topic, payload;
        size_t readings = 0; // readings it carries
        int qos = 1;
        bool retain = false;
    };
    struct Channel {
        ProbeInfo info;
        bool known = false;
        std::string name;        // its <probe> topic level
        std::string statusTopic; // where its retained status was published
        bool statusDue = false;
        std::vector<TimedReading> pending;
        size_t head = 0; // pending[head..] wait
        Clock::time_point waitingSince;
        ReadingStatistics stats;
    };

    void connect(Clock::time_point now);
    void connectionLost(std::string why); // a copy: the connection goes first
    void onConnected(int reason, const std::string& text);
    void onPublished(int mid, int reason);
    void onMessage(const std::string& topic, const std::string& payload);
    // Publishes what is due; `all`: every waiting reading, not only those whose batch is full.
    void pump(Clock::time_point now, bool all);
    bool send(Message& m, bool track);
    void queueControl(std::string topic, std::string payload, bool retain, int qos = 1);
    void addStatistics(Channel& c, const TimedReading& r);
    void flushStatistics(Channel& c);
    void renameChannels();
    void noteDrops(Clock::time_point now);
    void setProblem(const std::string& text);
    std::string stationStatus(bool online) const;
    size_t inFlight() const { return m_inFlight.size(); }

    Publisher& m_owner;
    const PublishSettings& m_settings;
    const std::string m_prefix;
    const bool m_remote; // commands are taken
    std::unique_ptr<MqttConnection> m_connection;
    bool m_mqtt5 = true;
    Clock::time_point m_nextAttempt{}, m_connectStarted{};
    std::chrono::milliseconds m_backoff{500};
    std::string m_problem, m_problemLogged;

    std::map<int, Channel> m_channels;
    ProbeTopics m_topics;
    int m_rotate = 0; // channel the next pump starts with

    uint64_t m_seq = 0;
    std::map<int, Message> m_inFlight; // by message id
    std::deque<Message> m_resend;      // not acknowledged before the connection was lost
    std::deque<Message> m_control;     // status, run, replies, statistics: not kept offline

    RunState m_run = RunState::idle;
    int64_t m_runStart = 0;
    bool m_runDue = false;

    uint64_t m_published = 0;
    uint64_t m_droppedSeen = 0, m_droppedLogged = 0, m_statusDropped = UINT64_MAX;
    Clock::time_point m_dropsChanged{}, m_statusSent{};

    std::vector<Publisher::Input> m_input;
    std::vector<std::pair<int, ProbeInfo>> m_probeInput;
    std::vector<CommandReply> m_replyInput;
};

} // namespace pyrolog::publish
