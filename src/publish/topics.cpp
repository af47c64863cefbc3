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
    m_entries[channel] = {serial, link};
}

std::string ProbeTopics::name(int channel) const {
    const auto it = m_entries.find(channel);
    if (it == m_entries.end()) return {};
    const Entry& e = it->second;
    bool shared = e.serial.empty();
    for (const auto& [other, o] : m_entries)
        shared = shared || (other != channel && o.serial == e.serial);
    return shared ? topicSafe(e.serial.empty() ? e.link : e.serial + "_" + e.link)
                  : topicSafe(e.serial);
}

} // namespace pyrolog::publish
