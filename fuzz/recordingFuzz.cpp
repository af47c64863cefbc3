// A saved recording: the input is the header text, a zero byte, then the bytes of the channel
// file "r 1.bin" beside it. The recording is inspected as `pyrolog-cli info` does and opened as
// the viewer does (without upgrading files), and its records are read.
#include "fuzzSupport.h"

#include "data/DataBuffer.h"
#include "data/dataError.h"
#include "data/recording.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace pyrolog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t split = std::find(text, text + size, '\0') - text;
    const std::string header = fuzz::writeScratch("r.dat", std::string_view(text, split));
    fuzz::writeScratch("r 1.bin", split < size
                                      ? std::string_view(text + split + 1, size - split - 1)
                                      : std::string_view());
    try {
        (void)data::recordingInfo(header);
    } catch (const data::EDataError&) {
    }
    data::OpenOptions options;
    options.allowRewrite = false;
    try {
        data::OpenedRecording rec = data::openRecording(header, options);
        for (auto& ch : rec.channels) {
            data::TDiskDataBuffer& b = *ch.buffer;
            const uint64_t n = b.LogicalCount();
            std::vector<core::TDataPointV3> points(16);
            for (uint64_t first : {uint64_t(0), n > 16 ? n - 16 : 0, n / 2})
                (void)b.GetPoints(int64_t(first), 16, points.data());
            core::TDataPointV3 p;
            if (n > 0) b.GetPointSucc(int64_t(n - 1), p);
            if (b.has_peaks && n > 0) {
                float peak = 0;
                int64_t next = 0, at = 0;
                (void)b.FindPrevPeak(int64_t(n - 1), peak, next, at);
            }
        }
    } catch (const data::EDataError&) {
    }
    return 0;
}
