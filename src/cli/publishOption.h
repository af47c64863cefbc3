#pragma once
// --publish URL of the commands that acquire: their probes' readings go to an MQTT broker as the
// window's do (the topics of prb.ini's [MQTT], the broker, user and prefix from the URL).

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "publish/publisher.h"
#include "publish/sessionFeed.h"

namespace pyrolog::cli {

struct SessionProbe;

class CliPublishing {
public:
    // Reads the password from PYROLOG_MQTT_PASSWORD, else from where the window keeps it, and
    // starts publishing; raises EUsageError for a URL that cannot be used.
    CliPublishing(const std::string& url, std::ostream& err);
    ~CliPublishing();

    publish::SessionFeed& feed() { return m_feed; }
    // On the command's thread: the probes' states, and a change of the broker's state on err.
    void poll(const std::vector<std::unique_ptr<SessionProbe>>& probes, std::ostream& err);
    // Publishes what is held (at most 5 s), says offline and tells on err what went out.
    void finish(std::ostream& err);

private:
    std::unique_ptr<publish::Publisher> m_publisher;
    publish::SessionFeed m_feed;
    std::string m_lastReport;
};

// The option's help text.
extern const char* const publishHelp;

} // namespace pyrolog::cli
