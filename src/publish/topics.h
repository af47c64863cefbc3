#pragma once
// The topics the program publishes under its prefix:
//   <prefix>/status              retained, with a last will: the program online or offline
//   <prefix>/run                 retained: idle, running or saving, and the run's start
//   <prefix>/<probe>/readings    every reading of the probe, in batches
//   <prefix>/<probe>/statistics  a summary of the probe's readings, once a second
//   <prefix>/<probe>/status      retained: identity, model, state and rate of the probe
//   <prefix>/command, <prefix>/reply   remote control, when it is on

#include <map>
#include <string>

namespace pyrolog::publish {

// A name as one topic level: letters, digits, "-", "_" and "." are kept, anything else (a "/",
// the wildcards, spaces) becomes "_"; an empty name becomes "_".
std::string topicSafe(const std::string& name);

// The <probe> level of each channel: the probe's serial number made topic-safe, or, when another
// channel's probe has that name already (two probes with one serial number), the serial number
// and the link ("12345_COM0_127.0.0.2"); a probe not identified goes by its link. A channel keeps
// its name while its probe stays the same, so that a second probe coming online never moves the
// first one's readings to another topic.
class ProbeTopics {
public:
    // Sets what a channel's probe is.
    void set(int channel, const std::string& serial, const std::string& link);
    // The channel's level, empty when the channel is not known.
    std::string name(int channel) const;

private:
    struct Entry {
        std::string serial, link, name;
    };
    std::map<int, Entry> m_entries;
};

} // namespace pyrolog::publish
