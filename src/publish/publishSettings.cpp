/*
 * Turns a broker URL into a BrokerAddress, and picks the topic prefix, user and client id from the
 * settings, the URL or defaults, in that order. It loads and saves the [MQTT] section of the
 * configuration; each value read out of its allowed range falls back to the default of a
 * default-constructed PublishSettings. topicPrefixProblem checks prefixes for both the URL and the
 * settings, and returns an empty text when a prefix is acceptable.
 */
#include "publish/publishSettings.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>
#include <charconv>

#include "core/prbConfig.h"
#include "publish/topics.h"

namespace pyrolog::publish {

namespace {

constexpr const char* section = "MQTT";

bool startsWith(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

} // namespace

// Rebuilds the scheme, host and port only; the user and the prefix are left out.
std::string BrokerAddress::text() const {
    return std::string(tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

BrokerAddress parseBrokerUrl(const std::string& url) {
    BrokerAddress a;
    std::string rest;
    if (startsWith(url, "mqtt://")) {
        rest = url.substr(7);
    } else if (startsWith(url, "mqtts://")) {
        a.tls = true;
        a.port = 8883;
        rest = url.substr(8);
    } else {
        throw BrokerUrlError("The broker address \"" + url +
                             "\" does not start with mqtt:// or mqtts://.");
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) a.prefix = rest.substr(slash + 1);
    while (!a.prefix.empty() && a.prefix.back() == '/')
        a.prefix.pop_back();
    // The last '@' splits the user from the host. A ':' in the user part would be user:password,
    // which is refused.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        a.user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (a.user.find(':') != std::string::npos)
            throw BrokerUrlError("The broker address carries a password: give it when asked, or "
                                 "in PYROLOG_MQTT_PASSWORD, never in the address.");
        if (a.user.empty()) throw BrokerUrlError("The broker address has an empty user name.");
    }
    std::string port;
    // A bracketed host is taken without its brackets: "[::1]:1883" gives host "::1" and port
    // "1883".
    if (!authority.empty() && authority.front() == '[') {
        // [::1]:1883
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            throw BrokerUrlError("The broker address \"" + url + "\" has no closing ].");
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                throw BrokerUrlError("The broker address \"" + url + "\" is not host:port.");
            port = authority.substr(close + 2);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
        a.host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    } else {
        a.host = authority;
    }
    if (a.host.empty()) throw BrokerUrlError("The broker address \"" + url + "\" names no host.");
    // A colon with nothing after it, as in "host:", leaves the port empty; from_chars then fails
    // and an error is raised instead of using the default.
    if (!port.empty() || authority.find(':') != std::string::npos) {
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing characters, as in "1883x".
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            throw BrokerUrlError("The broker address \"" + url +
                                 "\" has no port number from 1 to 65535.");
        a.port = value;
    }
    // An empty prefix means none was given and is not checked.
    if (!a.prefix.empty())
        if (const std::string why = topicPrefixProblem(a.prefix); !why.empty())
            throw BrokerUrlError("The topic prefix of the broker address " + why);
    return a;
}

// The settings' own prefix wins over the URL's, and the host-based default comes last.
std::string PublishSettings::topicPrefix(const BrokerAddress& broker) const {
    if (!prefix.empty()) return prefix;
    if (!broker.prefix.empty()) return broker.prefix;
    return defaultTopicPrefix();
}

std::string PublishSettings::userName(const BrokerAddress& broker) const {
    return broker.user.empty() ? user : broker.user;
}

std::string PublishSettings::clientIdOrDefault() const {
    // For example, "pyrolog-" + topicSafe(host name) + "-" + the process id; the pid part keeps
    // the ids of two programs on one computer apart.
    if (!clientId.empty()) return clientId;
    // Two programs on one computer (the window and pyrolog-cli) must not push each other off the
    // broker, which keeps one connection per client id.
    return "pyrolog-" + topicSafe(hostName()) + "-" +
           std::to_string(QCoreApplication::applicationPid());
}

PublishSettings loadPublishSettings(core::TConfig& c) {
    PublishSettings s;
    const PublishSettings d;
    s.enabled = c.readBool(section, "Enabled", d.enabled);
    s.url = c.readString(section, "Broker", d.url);
    s.caFile = c.readString(section, "CAFile", d.caFile);
    s.clientId = c.readString(section, "ClientId", d.clientId);
    s.user = c.readString(section, "User", d.user);
    s.prefix = c.readString(section, "TopicPrefix", d.prefix);
    // A bad prefix, or an empty one, is cleared, so topicPrefix() falls back to the URL or the
    // default.
    if (!topicPrefixProblem(s.prefix).empty()) s.prefix.clear();
    s.qos = c.readInteger(section, "QoS", d.qos);
    if (s.qos != 0 && s.qos != 1) s.qos = d.qos;
    s.batchMs = c.readInteger(section, "BatchMs", d.batchMs);
    if (s.batchMs < 10 || s.batchMs > 10000) s.batchMs = d.batchMs;
    s.readings = c.readBool(section, "PublishReadings", d.readings);
    s.statistics = c.readBool(section, "PublishStatistics", d.statistics);
    s.remoteControl = c.readBool(section, "RemoteControl", d.remoteControl);
    const int buffer = c.readInteger(section, "BufferReadings", int(d.bufferReadings));
    // Only 1000 to 100000000 is taken; anything else gives the default.
    s.bufferReadings = buffer >= 1000 && buffer <= 100000000 ? size_t(buffer) : d.bufferReadings;
    return s;
}

void savePublishSettings(core::TConfig& c, const PublishSettings& s) {
    c.writeBool(section, "Enabled", s.enabled);
    c.writeString(section, "Broker", s.url);
    c.writeString(section, "CAFile", s.caFile);
    c.writeString(section, "ClientId", s.clientId);
    c.writeString(section, "User", s.user);
    c.writeString(section, "TopicPrefix", s.prefix);
    c.WriteInteger(section, "QoS", s.qos);
    c.WriteInteger(section, "BatchMs", s.batchMs);
    c.writeBool(section, "PublishReadings", s.readings);
    c.writeBool(section, "PublishStatistics", s.statistics);
    c.writeBool(section, "RemoteControl", s.remoteControl);
    // The clamp keeps the value within int and within what loading takes. A value below 1000 is
    // still written and is replaced by the default when read back.
    c.WriteInteger(section, "BufferReadings", int(std::min<size_t>(s.bufferReadings, 100000000)));
}

std::string hostName() {
    const std::string name = QSysInfo::machineHostName().toStdString();
    // An empty host name becomes "station", so client ids and default prefixes always have a host
    // part.
    return name.empty() ? std::string("station") : name;
}

std::string defaultTopicPrefix() {
    return "pyrolog/" + topicSafe(hostName());
}

// Each text finishes a sentence that starts with "The topic prefix …"; the first rule broken is
// reported, for example "a//b" gives the empty-level text.
std::string topicPrefixProblem(const std::string& prefix) {
    if (prefix.empty()) return "is empty.";
    if (prefix.front() == '$') return "starts with $, which brokers keep for themselves.";
    if (prefix.find_first_of("+#") != std::string::npos) return "holds a wildcard (+ or #).";
    if (prefix.find('\0') != std::string::npos) return "holds a NUL character.";
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        return "has an empty topic level.";
    return {};
}

} // namespace pyrolog::publish
