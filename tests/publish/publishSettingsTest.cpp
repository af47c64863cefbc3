// Broker addresses, topic prefixes and probe topic names.
#include <gtest/gtest.h>

#include "publish/publishSettings.h"
#include "publish/topics.h"

using namespace pyrolog::publish;

namespace {

TEST(BrokerUrl, ReadsEveryPartAndRefusesWhatCannotBeUsed) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* user;
        const char* prefix;
    };
    for (const Case& c : {
             Case{"mqtt://broker", false, "broker", 1883, "", ""},
             Case{"mqtts://broker.plant", true, "broker.plant", 8883, "", ""},
             Case{"mqtt://ops@10.0.0.5:1884/plant/line2/", false, "10.0.0.5", 1884, "ops",
                  "plant/line2"},
             Case{"mqtts://[::1]:8884/p", true, "::1", 8884, "", "p"},
         }) {
        const BrokerAddress a = parseBrokerUrl(c.url);
        EXPECT_EQ(a.tls, c.tls) << c.url;
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.user, c.user) << c.url;
        EXPECT_EQ(a.prefix, c.prefix) << c.url;
    }
    for (const char* bad :
         {"tcp://broker", "broker:1883", "mqtt://", "mqtt://:1883", "mqtt://host:0",
          "mqtt://host:65536", "mqtt://host:12x", "mqtt://host:", "mqtt://ops:pw@host",
          "mqtt://@host", "mqtt://host/a/#", "mqtt://host/$SYS", "mqtt://host/a//b"})
        EXPECT_THROW(parseBrokerUrl(bad), BrokerUrlError) << bad;
    // The password never shows in what the program says of the broker.
    try {
        parseBrokerUrl("mqtt://ops:hunter2@host");
    } catch (const BrokerUrlError& e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
    }
}

TEST(TopicNames, SerialNumbersAreTopicSafeAndCollidingOnesTakeTheirLink) {
    EXPECT_EQ(topicSafe("12 34/+#"), "12_34___");
    EXPECT_EQ(topicSafe(""), "_");
    ProbeTopics t;
    t.set(0, "A100", "COM1");
    t.set(1, "B/7", "COM2");
    EXPECT_EQ(t.name(0), "A100");
    EXPECT_EQ(t.name(1), "B_7");
    EXPECT_EQ(t.name(5), "");
    // A second probe with the first one's serial number is told apart by its link; the first
    // keeps its topic.
    t.set(2, "A100", "COM0@127.0.0.2");
    EXPECT_EQ(t.name(0), "A100");
    EXPECT_EQ(t.name(2), "A100_COM0_127.0.0.2");
    t.set(0, "A100", "COM1");
    EXPECT_EQ(t.name(0), "A100");
    // One that is not identified yet goes by its link.
    t.set(3, "", "COM4");
    EXPECT_EQ(t.name(3), "COM4");
}

TEST(TopicNames, PrefixesWithWildcardsOrEmptyLevelsAreRefused) {
    EXPECT_EQ(topicPrefixProblem("pyrolog/furnace-2"), "");
    for (const char* bad : {"", "$SYS/x", "a/+/b", "a/#", "/a", "a/", "a//b"})
        EXPECT_NE(topicPrefixProblem(bad), "") << bad;
    EXPECT_EQ(defaultTopicPrefix().rfind("pyrolog/", 0), 0u);
    EXPECT_EQ(topicPrefixProblem(defaultTopicPrefix()), "");
}

} // namespace
