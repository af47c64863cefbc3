#pragma once
// Where and what the program publishes on an MQTT broker: the [MQTT] section of prb.ini, and the
// broker URL both front ends take. The broker password is never kept here (see credentials.h).

#include <cstddef>
#include <stdexcept>
#include <string>

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::publish {

// A broker URL that cannot be used; the message names what is wrong with it.
class BrokerUrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string user;   // from "user@", may be empty
    std::string prefix; // from "/prefix", may be empty
    // "mqtts://host:port", for messages: never the user's password.
    std::string text() const;
};

// mqtt[s]://[user@]host[:port][/prefix]; port 1883 (mqtt) or 8883 (mqtts) by default. A password
// in the URL is refused: it would end up in prb.ini, the event log and the shell's history.
BrokerAddress parseBrokerUrl(const std::string& url);

struct PublishSettings {
    bool enabled = false;
    std::string url;         // Broker
    std::string caFile;      // CAFile: the authority that signed the broker's certificate (mqtts)
    std::string clientId;    // ClientId; empty: "pyrolog-<host>-<process id>"
    std::string user;        // User; a user in the URL takes precedence
    std::string prefix;      // TopicPrefix; empty: the URL's, else pyrolog/<host name>
    int qos = 1;             // QoS: 0 or 1
    int batchMs = 100;       // BatchMs: readings of a probe gathered into one message
    bool readings = true;    // PublishReadings
    bool statistics = false; // PublishStatistics: a summary of each probe once a second
    bool remoteControl = false;      // RemoteControl: commands taken on <prefix>/command
    size_t bufferReadings = 1000000; // BufferReadings: held while the broker is away

    // The topic prefix in use: the setting, else the URL's, else the default.
    std::string topicPrefix(const BrokerAddress& broker) const;
    std::string userName(const BrokerAddress& broker) const;
    std::string clientIdOrDefault() const;
};

// The settings of [MQTT]; values out of range fall back to their defaults.
PublishSettings loadPublishSettings(core::TConfig& config);
void savePublishSettings(core::TConfig& config, const PublishSettings& settings);

// This computer's name, as the default topic prefix and client id use it.
std::string hostName();
// "pyrolog/<host name>", the host name made topic-safe.
std::string defaultTopicPrefix();

// A prefix of topic levels ("plant/line 2"): no wildcards, no empty level, not starting with "$";
// the reason it cannot be used, empty when it can.
std::string topicPrefixProblem(const std::string& prefix);

} // namespace pyrolog::publish
