// The loader dialogue of the flash writer against a scripted loader in the test process.
#include "firmware/FlashWriter.h"
#include "firmware/firmwareError.h"
#include "firmware/firmwareFiles.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

using namespace pyrolog::firmware;
using namespace std::chrono_literals;
using fwtest::ramp;

namespace {

// The single bytes with which the loader accepts or rejects a frame; a NAK makes the writer resend
// the same frame.
constexpr uint8_t ACK = 0x06, NAK = 0x15;

// A loader that answers each command at once from a script; silence is simulated by letting the
// wait run out.
class ScriptedLoader : public LoaderLink {
public:
    // The entry frame queues this many one-byte ACKs at once, and the writer tells the loader kind
    // from how many it reads.
    int entryAcks = 2; // 2: secure loader, 1: legacy loader, 0: no loader
    // Answer to the n-th command frame after the entry (default: ACK).
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& frame, int n)> answer;
    // Every frame handed to send, in order, entry and exit included; commands() decodes it and
    // tests clear it between runs.
    std::vector<std::vector<uint8_t>> sent;

    // The entry frame is matched byte for byte; the exit frame 'X' gets no answer; every other
    // frame gets one queued answer, from the script or a lone ACK. Only those answered frames
    // advance `frames`, so the first command after entry is n = 0.
    bool send(std::span<const uint8_t> bytes) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        if (sent.back() == std::vector<uint8_t>{0x02, 0x48, 0x48, 0x03}) {
            for (int i = 0; i < entryAcks; ++i)
                queue.push_back({ACK});
        } else if (sent.back()[0] != 'X') {
            queue.push_back(answer ? answer(sent.back(), frames++) : std::vector<uint8_t>{ACK});
        }
        return true;
    }
    // An empty queue or an empty queued answer means silence. The empty answer is popped so the
    // next frame gets its own answer, and the call sleeps the whole timeout as a real wait would.
    std::vector<uint8_t> receive(std::chrono::milliseconds timeout) override {
        if (queue.empty() || queue.front().empty()) {
            if (!queue.empty()) queue.pop_front();
            if (timeout.count() > 0) std::this_thread::sleep_for(timeout);
            return {};
        }
        auto out = queue.front();
        queue.pop_front();
        return out;
    }
    void cancel() override {}

    // Commands after the entry, as "E80", "W300000+64", "C...", "X".
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& f : sent) {
            if (f[0] == 0x02) continue;
            char buf[32];
            if (f[0] == 'E')
                std::snprintf(buf, sizeof buf, "E%02X", f[3]);
            else if (f[0] == 'X')
                std::snprintf(buf, sizeof buf, "X");
            else
                std::snprintf(buf, sizeof buf, "%c%02X%02X%02X+%d", f[0], f[3], f[4], f[5],
                              f[1] - 2);
            out.push_back(buf);
        }
        return out;
    }

    // Answers not yet read, oldest first; a test may push bytes here before the run, as the
    // NAK-at-entry case does.
    std::deque<std::vector<uint8_t>> queue;
    int frames = 0;
};

// Short acknowledgement waits keep the silence cases to 20 ms per missed answer, and zero pauses
// keep runs from sleeping between steps.
LoaderTimings quick() {
    LoaderTimings t;
    t.entryAck = 20ms;
    t.programAck = 20ms;
    t.eraseAck = 20ms;
    t.nakPause = 1ms;
    t.startPause = 0ms;
    t.exitPause = 0ms;
    return t;
}

// A firmware file made straight from sections, two bytes per word. Its enciphered flag chooses
// which loader kind the writer accepts and, as the high-byte test shows, 'C' rather than 'W'
// program frames.
class PlainFile : public TBaseFile {
public:
    explicit PlainFile(std::vector<TTekHexSection> s, bool enc = false) : m_enc(enc) {
        sections = std::move(s);
        for (const auto& x : sections)
            total_bytes += 2 * x.len;
    }
    bool is_enctypred() const override { return m_enc; }
    const char* formatName() const override { return "test"; }

private:
    bool m_enc;
};

// Each section holds `len` ramp words starting from the low 16 bits of its base, so different
// sections carry different data.
std::unique_ptr<TBaseFile> file(std::vector<std::pair<uint32_t, uint32_t>> baseAndLen,
                                bool enc = false) {
    std::vector<TTekHexSection> s;
    for (auto [base, len] : baseAndLen)
        s.push_back({base, len, ramp(len, static_cast<uint16_t>(base))});
    return std::make_unique<PlainFile>(std::move(s), enc);
}

} // namespace

// The checksum is the low byte of the sum of all bytes before it: 0x57+3+0x30+0x12+0x34 = 0xD0. A
// sector bit is 0x80 for the first sector down to 0x01 for the one at 0x338000, and 0 outside the
// flash or off a sector start.
TEST(FlashWriter, CommandFramesCarryCountWordsAndChecksum) {
    EXPECT_EQ(TFlashWriter::frame('X', {0}), (std::vector<uint8_t>{0x58, 0x01, 0x00, 0x00, 0x59}));
    EXPECT_EQ(TFlashWriter::frame('E', {0x80}),
              (std::vector<uint8_t>{0x45, 0x01, 0x00, 0x80, 0xC6}));
    EXPECT_EQ(TFlashWriter::frame('W', {0x0030, 0x0000, 0x1234}),
              (std::vector<uint8_t>{0x57, 0x03, 0x00, 0x30, 0x00, 0x00, 0x12, 0x34, 0xD0}));
    EXPECT_EQ(TFlashWriter::sectorBit(0x300000), 128);
    EXPECT_EQ(TFlashWriter::sectorBit(0x338000), 1);
    EXPECT_EQ(TFlashWriter::sectorBit(0x340000), 0);
    EXPECT_EQ(TFlashWriter::sectorBit(0x300100), 0);
}

// Program frames carry at most 64 words, and a frame stops at a sector boundary so that the next
// sector's erase can come first. A sector already erased is not erased again when a later section
// returns to it.
TEST(FlashWriter, ErasesEachSectorOnceJustBeforeItsFirstWord) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> sections;
        std::vector<std::string> commands;
    } cases[] = {
        {"100 words", {{0x300000, 100}}, {"E80", "W300000+64", "W300040+36", "X"}},
        {"across a sector boundary",
         {{0x307FF0, 32}},
         {"E80", "W307FF0+16", "E40", "W308000+16", "X"}},
        // Unsorted sections: sector 0x300000 is never erased again once programmed.
        {"unsorted sections",
         {{0x308000, 4}, {0x300000, 2}, {0x308010, 2}, {0x300100, 1}},
         {"E40", "W308000+4", "E80", "W300000+2", "W308010+2", "W300100+1", "X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLoader loader;
        // A legacy loader with a plain file is the accepted pairing here.
        loader.entryAcks = 1;
        TFlashWriter writer(loader, "COM3", quick());
        writer.program(file(c.sections));
        EXPECT_EQ(writer.errorString(), "");
        EXPECT_EQ(loader.commands(), c.commands);
        EXPECT_TRUE(writer.Done());
        EXPECT_FALSE(writer.Listening());
        EXPECT_EQ(writer.percent_done(), 100);
    }
}

// With the default secure loader and an enciphered file, the four frames are entry, erase, program
// and exit. The checksum 0xCA is the low byte of 0x43+4+0x31+0x23+0x45+0xA1+0xB2+0xC3+0xD4.
TEST(FlashWriter, ProgramWordsGoOutHighByteFirstAfterTheAddress) {
    ScriptedLoader loader;
    TFlashWriter writer(loader, "COM3", quick());
    std::vector<TTekHexSection> s{{0x312345, 2, {0xA1B2, 0xC3D4}}};
    writer.program(std::make_unique<PlainFile>(std::move(s), true));
    ASSERT_EQ(writer.errorString(), "");
    ASSERT_EQ(loader.sent.size(), 4u); // entry, erase, program, exit
    EXPECT_EQ(loader.sent[2],
              (std::vector<uint8_t>{'C', 4, 0x00, 0x31, 0x23, 0x45, 0xA1, 0xB2, 0xC3, 0xD4, 0xCA}));
}

// For each refusal the only frame after entry is the exit, so the loader leaves without touching
// the flash.
TEST(FlashWriter, EntryFailuresExitTheLoaderUntouched) {
    struct Case {
        const char* what;
        int entryAcks;
        bool enciphered;
        std::string message;
    } cases[] = {
        {"no loader", 0, true, "Unable to enter flash programming mode"},
        {"secure loader, plain file", 2, false,
         "Device is locked - only secure updates are allowed"},
        {"legacy loader, enciphered file", 1, true,
         "Older firmware - contact Corvane for update procedure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLoader loader;
        loader.entryAcks = c.entryAcks;
        TFlashWriter writer(loader, "COM3", quick());
        writer.program(file({{0x300000, 4}}, c.enciphered));
        EXPECT_EQ(writer.errorString(), c.message);
        EXPECT_EQ(loader.commands(), std::vector<std::string>{"X"});
        EXPECT_FALSE(writer.leftInLoader());
        EXPECT_TRUE(writer.Done());
        EXPECT_THROW(writer.raise_error_if_present(), std::runtime_error);
    }
}

// With no entry ACKs queued, the pre-loaded NAK is the first answer to the entry frame.
TEST(FlashWriter, NakAtEntryEndsTheRun) {
    ScriptedLoader loader;
    loader.entryAcks = 0;
    loader.queue.push_back({NAK});
    TFlashWriter writer(loader, "COM3", quick());
    writer.program(file({{0x300000, 4}}));
    EXPECT_EQ(writer.errorString(), "Unable to enter flash programming mode");
}

// Ten failures still succeed with 14 commands: one erase, two program frames, ten resends and the
// exit. An eleventh failure stops the run without the exit frame.
TEST(FlashWriter, RetriesTenTimesThenLeavesTheProbeInItsLoader) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silence" : "NAK");
        for (const int failures : {10, 11}) {
            SCOPED_TRACE(failures);
            ScriptedLoader loader;
            // The second program command fails `failures` times in a row.
            int seen = 0;
            loader.answer = [&](const std::vector<uint8_t>& f, int) {
                // The second program frame is the one whose address ends in 0x40, i.e. 0x300040.
                const bool second = f[0] == 'W' && f[5] == 0x40;
                if (second && seen++ < failures)
                    return silent ? std::vector<uint8_t>{} : std::vector<uint8_t>{NAK};
                return std::vector<uint8_t>{ACK};
            };
            loader.entryAcks = 1;
            TFlashWriter writer(loader, "COM3", quick());
            writer.program(file({{0x300000, 100}}));
            if (failures == 10) {
                EXPECT_EQ(writer.errorString(), "");
                EXPECT_EQ(loader.commands().size(), 1u + 2 + 10 + 1);
                EXPECT_GT(writer.percent_done(), 100); // resent words count again
                continue;
            }
            EXPECT_EQ(writer.errorString().rfind("Max retries exceeded on program command. ", 0),
                      0u)
                << writer.errorString();
            EXPECT_NE(writer.errorString().find("stays in its flash loader"), std::string::npos);
            EXPECT_EQ(loader.commands().back(), "W300040+36"); // no exit frame
            EXPECT_TRUE(writer.leftInLoader());

            // The next run continues in the loader: no entry bytes, erase again, then exit.
            loader.sent.clear();
            // This restores plain ACKs so the follow-up run no longer uses the lambda that
            // captures `seen`.
            loader.answer = {};
            writer.program(file({{0x300000, 100}}));
            EXPECT_EQ(writer.errorString(), "");
            EXPECT_EQ(loader.commands(),
                      (std::vector<std::string>{"E80", "W300000+64", "W300040+36", "X"}));
            EXPECT_NE(loader.sent.front()[0], 0x02);
        }
    }
}

// The erase is NAKed every time; the test expects 11 commands in all.
TEST(FlashWriter, EraseFailingElevenTimesEndsTheRun) {
    ScriptedLoader loader;
    loader.entryAcks = 1;
    loader.answer = [](const std::vector<uint8_t>& f, int) {
        return std::vector<uint8_t>{f[0] == 'E' ? NAK : ACK};
    };
    TFlashWriter writer(loader, "COM3", quick());
    writer.program(file({{0x300000, 4}}));
    EXPECT_EQ(writer.errorString().rfind("Max retries exceeded on erase sector command", 0), 0u);
    EXPECT_EQ(loader.commands().size(), 11u);
}

// Both ACKs arrive in one read. The writer treats one as the acknowledgement and reports the
// other, naming the port in the message.
TEST(FlashWriter, UnexpectedBytesEndTheRun) {
    ScriptedLoader loader;
    loader.entryAcks = 1;
    loader.answer = [](const std::vector<uint8_t>& f, int) {
        return f[0] == 'W' ? std::vector<uint8_t>{ACK, ACK} : std::vector<uint8_t>{ACK};
    };
    TFlashWriter writer(loader, "COM7", quick());
    writer.program(file({{0x300000, 4}}));
    EXPECT_EQ(writer.errorString().rfind("Got 1 unexpected bytes on probe COM7 at ", 0), 0u)
        << writer.errorString();
}

// The flash spans 0x300000 to 0x33FFFF. A file starting at 0x2FFFFF, or two words from 0x33FFFF,
// falls outside it; two words from 0x33FFFE end exactly on the last word.
TEST(FlashWriter, FileOutsideTheFlashIsRefusedBeforeAnythingIsSent) {
    for (auto [base, len] : {std::pair<uint32_t, uint32_t>{0x2FFFFF, 2}, {0x33FFFF, 2}}) {
        auto f = file({{base, len}});
        EXPECT_THROW(TFlashWriter::checkFitsFlash(*f, "fw.x00"), FirmwareFileError);
    }
    EXPECT_NO_THROW(TFlashWriter::checkFitsFlash(*file({{0x33FFFE, 2}}), "fw.x00"));
}

TEST(FlashWriter, PercentRoundsHalvesToEven) {
    struct Case {
        uint32_t firstWords, secondWords;
        std::vector<int> percents;
    } cases[] = {{1, 7, {12, 100}}, {3, 5, {38, 100}}, {1, 3, {25, 100}}};
    for (const auto& c : cases) {
        ScriptedLoader loader;
        loader.entryAcks = 1;
        TFlashWriter writer(loader, "COM3", quick());
        std::vector<int> seen;
        writer.program(file({{0x300000, c.firstWords}, {0x300100, c.secondWords}}),
                       [&](int p) { seen.push_back(p); });
        EXPECT_EQ(seen, c.percents) << c.firstWords << "+" << c.secondWords;
    }
}
