#include "data/scratchRecovery.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "data/DataBuffer.h"
#include "data/fileUtils.h"
#include "data/recording.h"

namespace pyrolog::data {

namespace fs = std::filesystem;

std::vector<core::TDataPointV3> readScratchRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<core::TDataPointV3> records(bytes.size() / sizeof(core::TDataPointV3));
    if (!records.empty())
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(core::TDataPointV3));
    // The oldest record follows the one whose successor goes back in time (the ring's head).
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].TimeStamp < records[i - 1].TimeStamp) {
            std::rotate(records.begin(), records.begin() + long(i), records.end());
            break;
        }
    return records;
}

namespace {

// The period of most records: the median of the steps between time stamps.
float periodOf(const std::vector<core::TDataPointV3>& r) {
    std::vector<uint32_t> steps;
    for (size_t i = 1; i < r.size(); ++i)
        if (r[i].TimeStamp > r[i - 1].TimeStamp)
            steps.push_back(r[i].TimeStamp - r[i - 1].TimeStamp);
    if (steps.empty()) return 1000;
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    return float(steps[steps.size() / 2]);
}

} // namespace

bool saveRecoveredRun(const std::vector<std::string>& scratchFiles, const std::string& headerPath,
                      std::string& error) {
    std::vector<std::unique_ptr<TDiskDataBuffer>> buffers;
    std::vector<TSaveChannel> channels;
    TSaveGlobals globals;
    globals.comment = "Recovered after the program ended before this run was saved.";
    const fs::path dir = fs::path(headerPath).parent_path();
    for (const std::string& file : scratchFiles) {
        const auto records = readScratchRecords(file);
        if (records.empty()) continue;
        const float period = periodOf(records);
        if (channels.empty()) globals.msPerPoint = period;
        const int index = int(channels.size());
        auto buffer = std::make_unique<TDiskDataBuffer>(
            (dir / (".recovering " + std::to_string(index) + ".bin")).string(), false,
            uint32_t(records.size()), 1000.0 / period);
        // What the channel sent is not kept beside its scratch file: temperature and current
        // are what every probe sends.
        buffer->SetvalidDataFields(TDataFieldSet{params::dtTemp, params::dtCurrent});
        for (const auto& r : records)
            buffer->AddPoint(&r);
        buffer->EndRun();
        TSaveChannel c;
        c.index = index;
        c.buffer = buffer.get();
        c.probeDesc = fs::path(file).stem().stem().string(); // "Probe 1 data"
        c.serial = c.probeDesc;
        channels.push_back(std::move(c));
        buffers.push_back(std::move(buffer));
    }
    if (channels.empty()) {
        error = "The files hold no readings.";
        return false;
    }
    try {
        if (saveRecording(headerPath, channels, globals)) return true;
        error = "No channel had readings to save.";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

} // namespace pyrolog::data
