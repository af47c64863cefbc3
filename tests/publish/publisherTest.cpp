// The publisher against a real Mosquitto broker.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <thread>

#include "publish/publisher.h"
#include "publish/tcpRelay.h"
#include "publish/testBroker.h"

using namespace pyrolog;
using namespace pyrolog::publish;
using test::onTopic;
using test::Received;
using test::TestBroker;
using test::TestSubscriber;

namespace {

// Parses the text as JSON and gives its top-level object; text that is not a JSON object gives an
// empty object, so every lookup on it is null.
QJsonObject json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Settings for an enabled publisher that logs in as the broker's test user; the password is not
// part of these settings and each test puts it in PublisherOptions itself.
PublishSettings settingsFor(const std::string& url, const std::string& prefix) {
    PublishSettings s;
    s.enabled = true;
    s.url = url;
    s.prefix = prefix;
    s.user = TestBroker::user;
    s.batchMs = 50;
    return s;
}

// A running, online probe; its serial becomes the topic level under the prefix, so probe("A100",
// ...) publishes on prefix/A100/readings and prefix/A100/status.
ProbeInfo probe(const std::string& serial, const std::string& link) {
    ProbeInfo p;
    p.serial = serial;
    p.link = link;
    p.state = "Running";
    p.online = true;
    p.rate = 1000;
    p.fields = {params::dtTemp, params::dtCurrent};
    return p;
}

// Makes count readings whose stamps run from base + from up to base + from + count - 1, with the
// temperature equal to the index: numbered(500, 3) gives base + 500, 501 and 502. Calls on
// adjacent ranges join into one sequence without gaps, which is what expectedTimes describes.
std::vector<TimedReading> numbered(int from, int count) {
    std::vector<TimedReading> out;
    for (int i = from; i < from + count; ++i) {
        TimedReading r;
        r.t = 1700000000000 + i;
        r.reading.TemperatureValue = float(i);
        r.reading.emissivity = 1.0f;
        out.push_back(r);
    }
    return out;
}

// The time stamps of a probe's readings as they arrived; a message sent again after a lost
// connection (QoS 1 is "at least once") is taken once.
std::vector<int64_t> arrivedTimes(const std::vector<Received>& all, const std::string& topic) {
    std::vector<int64_t> times;
    for (const Received& m : onTopic(all, topic))
        for (const QJsonValue& r : json(m.payload)["readings"].toArray()) {
            const int64_t t = r.toObject()["t"].toInteger();
            // A stamp not above the last one kept is a redelivery. For example, with 0..9 kept, a
            // resent 5..9 and then 10: 5..9 are each checked against what was kept and skipped,
            // and 10 is appended.
            if (!times.empty() && t <= times.back()) {
                // A repeat must repeat what came before it, never bring something new late.
                EXPECT_NE(std::find(times.begin(), times.end(), t), times.end()) << t;
                continue;
            }
            times.push_back(t);
        }
    return times;
}

// The stamps numbered(0, count) gives, so comparing against it checks that nothing is missing,
// repeated or out of order.
std::vector<int64_t> expectedTimes(int count) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(1700000000000 + i);
    return out;
}

// Polls the status every 20 ms, ms / 20 times (500 for the default 10000), then checks once more
// so a change at the very end still counts.
bool waitStatus(const Publisher& p, const std::function<bool(const PublisherStatus&)>& done,
                int ms = 10000) {
    for (int i = 0; i < ms / 20 && !done(p.status()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done(p.status());
}

// One broker serves the whole suite, so each test uses its own topic prefix; a test that stops the
// broker must start it again before it ends.
class PublisherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_broker = std::make_unique<TestBroker>(); }
    static void TearDownTestSuite() { s_broker.reset(); }
    static inline std::unique_ptr<TestBroker> s_broker;
};

TEST_F(PublisherTest, EveryReadingArrivesInOrderBesideTheRetainedState) {
    struct Case {
        const char* name;
        bool tls;
    };
    // The same run goes through the password listener and then the TLS listener, each under its
    // own prefix.
    for (const Case& c : {Case{"password", false}, Case{"tls", true}}) {
        const std::string prefix = std::string("plant/") + c.name;
        // The subscriber is in place before the publisher exists, so it sees the first status
        // message as well as all the readings.
        TestSubscriber sub(s_broker->openPort(), prefix + "/#");
        PublisherOptions o;
        o.settings = settingsFor(
            s_broker->url(c.tls ? s_broker->tlsPort() : s_broker->passwordPort(), c.tls), prefix);
        // Only the broker's own authority makes its certificate trusted.
        if (c.tls) o.settings.caFile = s_broker->caFile();
        o.password = TestBroker::password;
        o.version = "1.2.3.4";
        {
            // The publisher lives only in this block; the checks after it need its closing status,
            // which is sent when it is destroyed.
            Publisher pub(o);
            ASSERT_TRUE(waitStatus(pub, [](auto& s) { return s.connected; }))
                << c.name << ": " << pub.status().problem;
            pub.runChanged(RunState::running, 1700000000000);
            pub.probeChanged(0, probe("A100", "COM1"));
            pub.probeChanged(1, probe("B200", "COM0@127.0.0.2"));
            // Thirty batches of 100 for each probe: 3000 readings apiece, 6000 in all, which is
            // the published count checked below.
            for (int i = 0; i < 3000; i += 100) {
                const auto rs = numbered(i, 100);
                pub.readings(0, rs);
                pub.readings(1, rs);
            }
            // The publisher takes its probes in turn: either probe's last message may come last.
            EXPECT_TRUE(sub.waitFor([&](const auto& all) {
                return arrivedTimes(all, prefix + "/A100/readings").size() == 3000 &&
                       arrivedTimes(all, prefix + "/B200/readings").size() == 3000;
            })) << c.name;
            EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/A100/readings"), expectedTimes(3000));
            EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/B200/readings"), expectedTimes(3000));
            EXPECT_TRUE(waitStatus(pub, [](auto& s) { return s.buffered == 0; }));
            EXPECT_EQ(pub.status().published, 6000u);
            EXPECT_EQ(pub.status().text(), "MQTT: connected");
        }
        // The broker passes the closing status on after the publisher went.
        sub.waitFor([&](const auto& got) { return onTopic(got, prefix + "/status").size() >= 2; });
        const auto all = sub.messages();
        const auto status = onTopic(all, prefix + "/status");
        ASSERT_GE(status.size(), 2u) << c.name;
        EXPECT_EQ(json(status.front().payload)["state"].toString(), "online");
        EXPECT_EQ(json(status.front().payload)["version"].toString(), "1.2.3.4");
        // A closing program says so itself; the last will is for when it cannot.
        EXPECT_EQ(json(status.back().payload)["state"].toString(), "offline");
        const auto run = onTopic(all, prefix + "/run");
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(json(run.back().payload)["start"].toInteger(), 1700000000000);
        const auto probeStatus = onTopic(all, prefix + "/B200/status");
        ASSERT_FALSE(probeStatus.empty());
        EXPECT_EQ(json(probeStatus.back().payload)["link"].toString(), "COM0@127.0.0.2");
        // Retained: a subscriber that comes later learns the state at once.
        TestSubscriber late(s_broker->openPort(), prefix + "/+/status");
        EXPECT_TRUE(late.waitFor([](const auto& m) { return m.size() >= 2; }));
        for (const Received& m : late.messages())
            EXPECT_TRUE(m.retained) << m.topic;
    }
}

TEST_F(PublisherTest, AWrongPasswordOrAnUntrustedBrokerIsRefusedWithAClearMessage) {
    struct Case {
        bool tls;
        const char* password;
        const char* caFile;
        const char* says;
    };
    // A CA file other than the test authority, which did not sign the broker's certificate.
    const std::string otherCa = "/etc/ssl/certs/ca-certificates.crt";
    // "ca" stands for the broker's own authority, "other" for otherCa and "" for none; says is the
    // text the problem must contain.
    for (const Case& c : {Case{false, "wrong", "", "refused the user name or password"},
                          Case{true, "wrong", "ca", "refused the user name or password"},
                          Case{true, TestBroker::password, "other", "TLS"}}) {
        PublisherOptions o;
        o.settings = settingsFor(
            s_broker->url(c.tls ? s_broker->tlsPort() : s_broker->passwordPort(), c.tls), "x");
        o.settings.caFile = std::string(c.caFile) == "ca"      ? s_broker->caFile()
                            : std::string(c.caFile) == "other" ? otherCa
                                                               : "";
        o.password = c.password;
        Publisher pub(o);
        EXPECT_TRUE(waitStatus(pub, [&](auto& s) {
            return s.problem.find(c.says) != std::string::npos;
        })) << pub.status().problem;
        EXPECT_FALSE(pub.status().connected);
        // The reported problem must not show the password it tried, and it must name the port it
        // tried.
        EXPECT_EQ(pub.status().problem.find(c.password), std::string::npos);
        EXPECT_NE(pub.status().problem.find(
                      std::to_string(c.tls ? s_broker->tlsPort() : s_broker->passwordPort())),
                  std::string::npos)
            << pub.status().problem;
    }
}

TEST_F(PublisherTest, ABrokerRestartedMidRunLosesNothingAtQos1) {
    const std::string prefix = "plant/restart";
    TestSubscriber sub(s_broker->openPort(), prefix + "/+/readings");
    PublisherOptions o;
    o.settings = settingsFor(s_broker->url(s_broker->passwordPort()), prefix);
    o.password = TestBroker::password;
    Publisher pub(o);
    ASSERT_TRUE(waitStatus(pub, [](auto& s) { return s.connected; }));
    pub.probeChanged(0, probe("A100", "COM1"));
    // A probe at 1000 readings a second, while the broker goes away for a second.
    constexpr int total = 4000;
    std::atomic<bool> fed{false};
    // 400 batches of 10, one batch every 10 ms, feed about four seconds of readings, so the
    // broker's absence falls in the middle of the feed.
    std::thread feeder([&] {
        for (int i = 0; i < total; i += 10) {
            pub.readings(0, numbered(i, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    s_broker->stop();
    // While the broker is away, readings pile up in the publisher and its status says so.
    EXPECT_TRUE(waitStatus(pub, [](auto& s) { return !s.connected && s.buffered > 0; }));
    EXPECT_NE(pub.status().text().find("MQTT: buffering ("), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    s_broker->start();
    feeder.join();
    // The longer wait leaves time for reconnecting and sending everything that was held back.
    EXPECT_TRUE(sub.waitFor(
        [&](const auto& all) {
            return arrivedTimes(all, prefix + "/A100/readings").size() == total;
        },
        20000));
    EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/A100/readings"), expectedTimes(total));
    EXPECT_EQ(pub.status().dropped, 0u);
}

TEST_F(PublisherTest, ReadingsLostOnADeadLinkAreSentAgainInOrder) {
    const std::string prefix = "plant/drop";
    TestSubscriber sub(s_broker->openPort(), prefix + "/+/readings");
    test::TcpRelay link(s_broker->passwordPort());
    PublisherOptions o;
    o.settings = settingsFor(s_broker->url(link.port()), prefix);
    o.password = TestBroker::password;
    Publisher pub(o);
    ASSERT_TRUE(waitStatus(pub, [](auto& s) { return s.connected; }));
    pub.probeChanged(0, probe("A100", "COM1"));
    pub.readings(0, numbered(0, 500));
    ASSERT_TRUE(sub.waitFor([&](const auto& all) {
        return arrivedTimes(all, prefix + "/A100/readings").size() == 500;
    }));
    // The link goes dead: what is published meanwhile never reaches the broker, and is not
    // acknowledged; then the connection breaks.
    link.swallow(true);
    pub.readings(0, numbered(500, 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/A100/readings").size(), 500u);
    // Swallowing is turned off after the cut, so that the publisher's new connection carries data
    // again.
    link.cut();
    link.swallow(false);
    pub.readings(0, numbered(1000, 500));
    EXPECT_TRUE(sub.waitFor([&](const auto& all) {
        return arrivedTimes(all, prefix + "/A100/readings").size() == 1500;
    }));
    // A gapless 0..1499 means the lost 500..999 were sent again ahead of 1000..1499.
    EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/A100/readings"), expectedTimes(1500));
}

TEST_F(PublisherTest, WhatAFullBufferCannotHoldIsCountedAndReported) {
    const std::string prefix = "plant/full";
    // The broker is away while more readings come than the buffer holds.
    s_broker->stop();
    PublisherOptions o;
    o.settings = settingsFor(s_broker->url(s_broker->passwordPort()), prefix);
    o.settings.bufferReadings = 1000;
    o.password = TestBroker::password;
    Publisher pub(o);
    pub.probeChanged(0, probe("A100", "COM1"));
    // 1500 readings into a buffer of 1000: the first 1000 are kept and the last 500 are counted as
    // lost.
    pub.readings(0, numbered(0, 1500));
    EXPECT_TRUE(waitStatus(pub, [](auto& s) { return s.dropped == 500; }));
    EXPECT_EQ(pub.status().text(), "MQTT: buffering (1000 readings), 500 lost");
    s_broker->start();
    TestSubscriber sub(s_broker->openPort(), prefix + "/#");
    EXPECT_TRUE(sub.waitFor([&](const auto& all) {
        return arrivedTimes(all, prefix + "/A100/readings").size() == 1000;
    }));
    // The first thousand went, in order; the rest is said to be lost, on the bus too.
    EXPECT_EQ(arrivedTimes(sub.messages(), prefix + "/A100/readings"), expectedTimes(1000));
    const auto status = onTopic(sub.messages(), prefix + "/status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(json(status.back().payload)["dropped"].toInt(), 500);
}

TEST_F(PublisherTest, CommandsAreTakenOnlyWhenRemoteControlIsOnAndAlwaysAnswered) {
    const std::string prefix = "plant/remote";
    TestSubscriber sub(s_broker->openPort(), prefix + "/reply");
    std::mutex lock;
    std::vector<RemoteCommand> taken;
    Publisher* target = nullptr;
    // Records each command it receives and answers it through target; target is null while the
    // first two publishers run, and they must not call the handler at all.
    const auto handler = [&](const RemoteCommand& c) {
        std::lock_guard g(lock);
        taken.push_back(c);
        if (target) target->reply(success(c, "running"));
    };
    const auto countTaken = [&] {
        std::lock_guard g(lock);
        return taken.size();
    };
    PublisherOptions o;
    o.settings = settingsFor(s_broker->url(s_broker->passwordPort()), prefix);
    o.password = TestBroker::password;
    {
        // Off (the default): nothing is done and nothing answered.
        Publisher off(o, handler);
        ASSERT_TRUE(waitStatus(off, [](auto& s) { return s.connected; }));
        EXPECT_FALSE(off.status().remoteControl);
        sub.publish(prefix + "/command", R"({"id": 1, "command": "start"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    {
        // On, but without a password: off all the same.
        PublisherOptions anonymous = o;
        anonymous.settings.url = s_broker->url(s_broker->openPort());
        anonymous.settings.user.clear();
        anonymous.password.clear();
        anonymous.settings.remoteControl = true;
        Publisher open(anonymous, handler);
        ASSERT_TRUE(waitStatus(open, [](auto& s) { return s.connected; }));
        EXPECT_FALSE(open.status().remoteControl);
        sub.publish(prefix + "/command", R"({"id": 2, "command": "start"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Neither publisher passed a command to the handler or published a reply on prefix/reply.
    EXPECT_EQ(countTaken(), 0u);
    EXPECT_TRUE(sub.messages().empty());

    o.settings.remoteControl = true;
    Publisher on(o, handler);
    target = &on;
    ASSERT_TRUE(waitStatus(on, [](auto& s) { return s.remoteControl; }));
    // Remote control shows as on before the command subscription necessarily takes effect, so the
    // test waits a little before sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // its subscription
    // Three commands: an unknown command, text that is not JSON, and a valid command with a string
    // id. Only the last reaches the handler, so one is taken.
    sub.publish(prefix + "/command", R"({"id": 3, "command": "launch"})");
    sub.publish(prefix + "/command", "not json");
    sub.publish(prefix + "/command", R"({"id": "x4", "command": "start"})");
    ASSERT_TRUE(sub.waitFor([](const auto& m) { return m.size() >= 3; })) << sub.messages().size();
    const auto replies = sub.messages();
    // Replies come back in the order the commands were sent.
    EXPECT_EQ(json(replies[0].payload)["id"].toInt(), 3);
    EXPECT_FALSE(json(replies[0].payload)["ok"].toBool());
    EXPECT_NE(json(replies[0].payload)["error"].toString().indexOf("unknown command"), -1);
    // A payload that cannot be parsed has no id to echo, so its reply carries a null id.
    EXPECT_TRUE(json(replies[1].payload)["id"].isNull());
    EXPECT_EQ(json(replies[2].payload)["id"].toString(), "x4");
    EXPECT_TRUE(json(replies[2].payload)["ok"].toBool());
    EXPECT_EQ(countTaken(), 1u);
    // The handler replies through target, so target is cleared only after the publisher has
    // stopped.
    on.stop();
    target = nullptr;
}

} // namespace
