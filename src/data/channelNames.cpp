#include "data/channelNames.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace pyrolog::data {

namespace {

std::string folded(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

// The positions whose name another position shares.
std::vector<size_t> collisions(const std::vector<std::string>& names) {
    std::map<std::string, int> count;
    for (const std::string& n : names)
        ++count[folded(n)];
    std::vector<size_t> out;
    for (size_t i = 0; i < names.size(); ++i)
        if (count[folded(names[i])] > 1) out.push_back(i);
    return out;
}

} // namespace

std::vector<std::string> distinctChannelNames(const std::vector<ChannelIdentity>& channels) {
    std::vector<std::string> names;
    for (const ChannelIdentity& c : channels)
        names.push_back(c.name);
    // First the link, then the channel number; a name that still meets another one (a channel
    // that calls itself "Furnace (COM1)") is numbered further until none is left.
    for (int round = 0;; ++round) {
        const std::vector<size_t> clash = collisions(names);
        if (clash.empty()) break;
        for (size_t i : clash) {
            const std::string number = std::to_string(i + 1);
            const ChannelIdentity& c = channels[i];
            if (round == 0 && !c.link.empty())
                names[i] = c.name + " (" + c.link + ")";
            else if (round <= 1)
                names[i] = c.name + " (channel " + number + ")";
            else
                names[i] += " #" + number;
        }
    }
    return names;
}

std::string probeDescription(const std::string& probeName, const std::string& serialNumber) {
    if (probeName.empty() || probeName == "NA" || probeName == "VER-ERR") return serialNumber;
    return probeName;
}

} // namespace pyrolog::data
