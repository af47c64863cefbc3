#pragma once
// The words a stand-in probe's flash holds after a run, rebuilt from what its loader was told
// to program, and the words a firmware file holds, both by word address.
#include <cstdint>
#include <map>

#include "firmware/TekHex.h"
#include "sim/simDevice.h"

namespace fwtest {

inline std::map<uint32_t, uint16_t> flashOf(const pyrolog::sim::TLoaderRecord& r) {
    std::map<uint32_t, uint16_t> flash;
    for (const auto& w : r.writes)
        for (size_t i = 0; i < w.words.size(); ++i)
            flash[w.address + static_cast<uint32_t>(i)] = w.words[i];
    return flash;
}

inline std::map<uint32_t, uint16_t> wordsOf(const pyrolog::firmware::TBaseFile& f) {
    std::map<uint32_t, uint16_t> words;
    for (const auto& s : f.sections)
        for (uint32_t i = 0; i < s.len; ++i)
            words[s.base + i] = s.mem[i];
    return words;
}

} // namespace fwtest
