#pragma once
// The names under which people and programs tell channels apart: the graph's legend, the
// statistics' column heads, All Probes and the export's column names all take them from here, so
// that probes which describe themselves alike still get names of their own everywhere.
#include <string>
#include <vector>

namespace pyrolog::data {

struct ChannelIdentity {
    std::string name; // what the channel calls itself: its probe's name, serial number or port
    std::string link; // where it answers ("COM3", "COM0@127.0.0.2"); empty when not known
};

// Each channel's own name, unless another channel has the same one (letters compared without
// regard to case): then " (" + link + ")" is added, or " (channel n)" (n: its position + 1) where
// the links do not tell them apart either. The names returned are all different.
std::vector<std::string> distinctChannelNames(const std::vector<ChannelIdentity>& channels);

// The name a probe goes by: the name in its parameters, unless that is empty, "NA" or "VER-ERR";
// then its serial number.
std::string probeDescription(const std::string& probeName, const std::string& serialNumber);

} // namespace pyrolog::data
