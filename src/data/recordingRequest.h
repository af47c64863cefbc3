#pragma once
// What a channel's recording is made with. The acquisition session makes every recording it
// writes from one of these, so that the front ends that show or save them never make one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/DataBuffer.h"

namespace pyrolog::data {

struct RecordingRequest {
    std::string scratchFile; // the channel's scratch file (scratchFileName)
    bool isVirtual = false;  // a virtual probe's channel
    uint32_t size = 1;       // ring capacity in records
    double userRate = 1.0;   // readings per second the staging follows
    // Settles what the channel records (fields, identity, the peak-only choice...) on the new
    // recording before any reading goes into it.
    std::function<void(TDiskDataBuffer&)> prepare;
};

// A recording made from `request`, in no group: a channel that only shows (a viewer, a plot).
inline std::shared_ptr<TDiskDataBuffer> makeRecording(const RecordingRequest& request) {
    auto recording = std::make_shared<TDiskDataBuffer>(request.scratchFile, request.isVirtual,
                                                       request.size, request.userRate);
    if (request.prepare) request.prepare(*recording);
    return recording;
}

} // namespace pyrolog::data
