/*
 * Makes topic-level names for channels: each channel's probe name made topic-safe, longer when
 * another channel already has it, and kept unchanged while the channel's serial and link stay the
 * same.
 */
#include "publish/topics.h"

namespace pyrolog::publish {

std::string topicSafe(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        out += keep ? c : '_';
    }
    return out.empty() ? "_" : out;
}

void ProbeTopics::set(int channel, const std::string& serial, const std::string& link) {
    Entry& e = m_entries[channel];
    // A non-empty name means the channel was set before; the same serial and link keep it.
    if (!e.name.empty() && e.serial == serial && e.link == link) return;
    e.serial = serial;
    e.link = link;
    std::string name = topicSafe(serial.empty() ? link : serial);
    // The other channel keeps its name; only this one takes the serial-and-link form.
    for (const auto& [other, o] : m_entries)
        if (other != channel && o.name == name) name = topicSafe(serial + "_" + link);
    e.name = name;
}

std::string ProbeTopics::name(int channel) const {
    const auto it = m_entries.find(channel);
    return it == m_entries.end() ? std::string() : it->second.name;
}

} // namespace pyrolog::publish
