/*
 * Builds the MQTT publisher behind --publish and drives it from a command's thread. makePublisher
 * starts from the publishing settings kept in the configuration and lets the URL take over broker,
 * prefix and user. It turns URL errors into usage errors and looks for a password in the
 * environment, then in the password store. CliPublishing owns that publisher and a session feed
 * bound to it. poll hands each connected probe to the feed and reports changes of the broker's
 * state, and finish stops the publisher and sums up what was published.
 */
#include "cli/publishOption.h"

#include <cstdlib>
#include <ostream>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "publish/passwordStore.h"

namespace pyrolog::cli {

const char* const publishHelp =
    "With --publish mqtt[s]://[user@]host[:port][/prefix] the readings also go to an MQTT\n"
    "broker, on the topics the window publishes (see the manual); the password comes from\n"
    "PYROLOG_MQTT_PASSWORD, else from where the window keeps it (Options/Publishing...).\n";

namespace {

std::unique_ptr<publish::Publisher> makePublisher(const std::string& url, std::ostream& err) {
    publish::PublisherOptions o;
    o.settings = publish::loadPublishSettings(core::config());
    o.settings.url = url;
    o.settings.enabled = true;
    o.settings.remoteControl = false; // a command line takes no commands from the broker
    o.version = core::globals().versionString;
    publish::BrokerAddress broker;
    try {
        broker = publish::parseBrokerUrl(url);
    } catch (const publish::BrokerUrlError& e) {
        throw EUsageError(std::string("--publish: ") + e.what());
    }
    // The URL's prefix and user take the place of the window's.
    if (!broker.prefix.empty()) o.settings.prefix.clear();
    const std::string user = o.settings.userName(broker);
    // A non-empty environment password wins; a variable that is set but empty counts as unset and
    // falls through to the store.
    if (const char* pw = std::getenv("PYROLOG_MQTT_PASSWORD"); pw && *pw) {
        o.password = pw;
    } else if (!user.empty()) {
        const publish::PasswordStore store;
        const auto kept = store.read(publish::PasswordStore::account(broker, user));
        // A failed read does not stop publishing: it goes on without a password, and only the
        // notice on err says why.
        if (kept.ok)
            o.password = kept.password;
        else
            err << "# MQTT: " << kept.notice
                << " Set PYROLOG_MQTT_PASSWORD, or keep it with the window's "
                   "Options/Publishing...\n";
    }
    // The publisher's constructor can also reject the URL, so its BrokerUrlError becomes the same
    // usage error as a parse failure.
    try {
        return std::make_unique<publish::Publisher>(std::move(o));
    } catch (const publish::BrokerUrlError& e) {
        throw EUsageError(std::string("--publish: ") + e.what());
    }
}

} // namespace

// m_feed is built from *m_publisher, so m_publisher must stay declared before m_feed: members are
// initialised in declaration order.
CliPublishing::CliPublishing(const std::string& url, std::ostream& err)
    : m_publisher(makePublisher(url, err)), m_feed(*m_publisher) {
    err << "# MQTT: publishing to " << m_publisher->broker().text() << " under "
        << m_publisher->topicPrefix() << "/\n";
}

CliPublishing::~CliPublishing() = default;

void CliPublishing::poll(const std::vector<std::unique_ptr<SessionProbe>>& probes,
                         std::ostream& err) {
    for (const auto& p : probes)
        if (const probe::TProbeComm* connection = p->ref.connection())
            m_feed.pollProbe(*connection);
    // Only a change is printed: "connected", or the publisher's problem text. An empty problem
    // while disconnected prints nothing and leaves m_lastReport as it was.
    const publish::PublisherStatus s = m_publisher->status();
    const std::string report = s.connected ? "connected" : s.problem;
    if (report == m_lastReport || report.empty()) return;
    m_lastReport = report;
    err << "# MQTT: " << report << "\n";
}

void CliPublishing::finish(std::ostream& err) {
    if (!m_publisher) return;
    // Waits at most 5000 ms before the status is read, so the counts below come after that wait.
    m_publisher->stop(5000);
    const publish::PublisherStatus s = m_publisher->status();
    err << "# MQTT: " << s.published << " readings published to " << m_publisher->broker().text();
    // The lost and unsent counts are added only when they are non-zero.
    if (s.dropped > 0) err << ", " << s.dropped << " could not be held and were lost";
    if (s.buffered > 0) err << ", " << s.buffered << " not taken by the broker before the end";
    err << "\n";
}

} // namespace pyrolog::cli
