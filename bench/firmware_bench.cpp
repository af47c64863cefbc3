// Firmware files and the loader dialogue: reading a 256 KiB image, and the writer's own cost per
// programmed word against the time the word needs on a 115200 baud line.

#include "../tests/firmware/firmwareFiles.h"
#include "firmware/FlashWriter.h"
#include "firmware/TekHex.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace pyrolog::firmware;

namespace {

// The image is 128 × 1024 sixteen-bit words, so each read handles imageWords × 2 = 262144 bytes,
// the figure given to SetBytesProcessed.
constexpr size_t imageWords = 128 * 1024; // 256 KiB

// Each extension's image is written at most once per process and cached in a static map; the
// returned reference stays valid because std::map entries do not move when other keys are added.
const std::string& imageFile(const std::string& ext) {
    static std::map<std::string, std::string> paths;
    auto& path = paths[ext];
    // operator[] has just inserted an empty string for a new extension, so empty means the file is
    // not yet written.
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() / ("pyrolog-bench-fw" + ext)).string();
        const auto words = fwtest::ramp(imageWords, 1);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // ".x00" gets Tek hex data followed by an end record; any other extension gets encrypted
        // sections.
        if (ext == ".x00") {
            out << fwtest::tekData(TFlashWriter::FlashStart, words) << fwtest::tekEnd();
        } else {
            // Sections hold at most 255 words, each addressed at FlashStart plus its first word's
            // index: 131072 words give 514 full sections and a last one of 2 words.
            for (size_t i = 0; i < words.size(); i += 255)
                out << fwtest::encSection(
                    TFlashWriter::FlashStart + static_cast<uint32_t>(i),
                    std::vector<uint16_t>(words.begin() + long(i),
                                          words.begin() + long(std::min(i + 255, words.size()))));
        }
    }
    return path;
}

void BM_ReadTekHex256K(benchmark::State& state) {
    const std::string& path = imageFile(".x00");
    for (auto _ : state) {
        TTekHexFile f(path);
        benchmark::DoNotOptimize(f.total_bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageWords * 2));
}
BENCHMARK(BM_ReadTekHex256K)->Unit(benchmark::kMillisecond);

void BM_ReadEncrypted256K(benchmark::State& state) {
    const std::string& path = imageFile(".xx0");
    for (auto _ : state) {
        TEncryptedFile f(path);
        benchmark::DoNotOptimize(f.total_bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageWords * 2));
}
BENCHMARK(BM_ReadEncrypted256K)->Unit(benchmark::kMillisecond);

// A loader that acknowledges every command at once: what remains is the writer's own work.
class InstantLoader : public LoaderLink {
public:
    // Any command not starting with 'X' leaves one acknowledgement pending.
    bool send(std::span<const uint8_t> bytes) override {
        sentBytes += bytes.size();
        pending = bytes[0] != 'X';
        if (bytes[0] == 0x02) pending = true;
        return true;
    }
    // The timeout is ignored: a pending command gets a single 0x06 at once, otherwise nothing, so
    // the writer never waits on the line.
    std::vector<uint8_t> receive(std::chrono::milliseconds) override {
        if (!pending) return {};
        pending = false;
        return {0x06};
    }
    void cancel() override {}
    size_t sentBytes = 0;
    bool pending = false;
};

// Writer overhead per programmed word, and the line time of the same bytes at 115200 baud
// (10 bit times per byte, the one-byte acknowledgements included).
void BM_LoaderOverheadPerWord(benchmark::State& state) {
    // The file is read once; each iteration programs a copy because program() takes ownership of
    // what it is given.
    const auto file = std::make_shared<TTekHexFile>(imageFile(".x00"));
    LoaderTimings t;
    t.startPause = t.exitPause = std::chrono::milliseconds(0);
    t.entryAck = std::chrono::milliseconds(1);
    size_t lineBytes = 0;
    for (auto _ : state) {
        // The copy, loader and writer are built with timing paused, so only program() is measured.
        state.PauseTiming();
        auto copy = std::make_unique<TTekHexFile>(*file);
        InstantLoader loader;
        TFlashWriter writer(loader, "bench", t);
        state.ResumeTiming();
        writer.program(std::move(copy));
        state.PauseTiming();
        if (!writer.errorString().empty()) {
            state.SkipWithError(writer.errorString().c_str());
            break;
        }
        // Taken from the last iteration: the bytes sent, plus one acknowledgement byte for every
        // 135 sent, plus 16.
        lineBytes = loader.sentBytes + loader.sentBytes / 135 + 16; // + acknowledgements
        state.ResumeTiming();
    }
    const double words = double(imageWords);
    // The total words per second of measured time, inverted, gives the time per word.
    state.counters["ns_per_word"] =
        benchmark::Counter(double(state.iterations()) * words,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // At 10 bit times per byte, one byte takes 10 / 115200 s ≈ 86.8 µs; the total line time is
    // then divided by the image's words.
    state.counters["line_ns_per_word"] = double(lineBytes) * 10.0 / 115200.0 * 1e9 / words;
}
BENCHMARK(BM_LoaderOverheadPerWord)->Unit(benchmark::kMillisecond);

} // namespace
