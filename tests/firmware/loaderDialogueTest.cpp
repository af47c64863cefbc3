// Programming the stand-in probe's loaders over a real pseudo-terminal through the serial pump.
#include "firmware/FlashWriter.h"
#include "firmware/firmwareFiles.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

using namespace pyrolog;
using namespace pyrolog::firmware;
using namespace std::chrono_literals;
using fwtest::encSection;
using fwtest::ramp;
using fwtest::tekData;
using fwtest::tekEnd;

namespace {

// The program's side: a serial port on the pump with its bytes queued for the writer.
struct ProgramSide {
    std::unique_ptr<probe::SerialPump> pump = probe::SerialPump::create();
    std::unique_ptr<QueuedLoaderLink> link;
    std::unique_ptr<probe::TCommDrv> port;

    explicit ProgramSide(const std::string& device) {
        link = std::make_unique<QueuedLoaderLink>(
            [this](const uint8_t* d, size_t n) { return port->SendData(d, n); });
        port = pump->createPort(
            device, [this](probe::TCommDrv*, const uint8_t* d, size_t n) { link->deliver(d, n); });
    }
    ~ProgramSide() { pump->removePort(std::move(port)); }
};

LoaderTimings testTimings() {
    LoaderTimings t;
    t.programAck = 300ms;
    t.eraseAck = 500ms;
    t.exitPause = 50ms;
    t.startPause = 0ms;
    return t;
}

sim::TSimDeviceOptions loaderProbe(sim::TLoaderKind kind) {
    sim::TSimDeviceOptions o;
    o.probe = sim::probeProfile("swl");
    o.probe->powerOnState = sim::TSimState::Monitor;
    o.probe->loader = kind;
    return o;
}

// The words the stand-in holds after its run, rebuilt from what it programmed.
std::map<uint32_t, uint16_t> flashOf(const sim::TLoaderRecord& r) {
    std::map<uint32_t, uint16_t> flash;
    for (const auto& w : r.writes)
        for (size_t i = 0; i < w.words.size(); ++i)
            flash[w.address + static_cast<uint32_t>(i)] = w.words[i];
    return flash;
}

std::map<uint32_t, uint16_t> wordsOf(const TBaseFile& f) {
    std::map<uint32_t, uint16_t> words;
    for (const auto& s : f.sections)
        for (uint32_t i = 0; i < s.len; ++i)
            words[s.base + i] = s.mem[i];
    return words;
}

} // namespace

class LoaderDialogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "firmware_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
    }
    static QCoreApplication* app;
    test::TempDir dir;
};
QCoreApplication* LoaderDialogue::app = nullptr;

TEST_F(LoaderDialogue, SecureLoaderHoldsEveryUnsortedSection) {
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl", loaderProbe(sim::TLoaderKind::Secure));
    // Sections out of address order, returning to a sector programmed before.
    dir.write("fw.xx0", encSection(0x318000, ramp(200, 1)) + encSection(0x300000, ramp(70, 2)) +
                            encSection(0x318100, ramp(5, 3)) + encSection(0x307FF0, ramp(40, 4)));
    ProgramSide side(dev.portPath());
    ASSERT_TRUE(side.port && side.port->Connect());
    TFlashWriter writer(*side.link, "COM1", testTimings());
    int last = -1;
    writer.start_program(dir.file("fw.xx0"), [&](int p) { last = p; });
    ASSERT_EQ(writer.errorString(), "");
    EXPECT_EQ(last, 100);
    const auto record = dev.loaderRecord();
    EXPECT_TRUE(record.exited);
    EXPECT_EQ(record.erasedSectors, (std::vector<int>{16, 128, 64}));
    for (const auto& w : record.writes)
        EXPECT_EQ(w.cmd, 'C');
    EXPECT_EQ(flashOf(record), wordsOf(TEncryptedFile(dir.file("fw.xx0"))));
}

TEST_F(LoaderDialogue, LegacyLoaderTakesTektronixFile) {
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl", loaderProbe(sim::TLoaderKind::Legacy));
    dir.write("fw.X00", tekData(0x310000, ramp(30, 9)) + tekData(0x300000, ramp(100, 5)) +
                            tekData(0x300064, ramp(8, 7)) + tekEnd());
    ProgramSide side(dev.portPath());
    ASSERT_TRUE(side.port && side.port->Connect());
    TFlashWriter writer(*side.link, "COM1", testTimings());
    writer.start_program(dir.file("fw.X00"));
    ASSERT_EQ(writer.errorString(), "");
    const auto record = dev.loaderRecord();
    EXPECT_TRUE(record.exited);
    EXPECT_EQ(record.erasedSectors, (std::vector<int>{128, 32}));
    EXPECT_EQ(flashOf(record), wordsOf(TTekHexFile(dir.file("fw.X00"))));
}

TEST_F(LoaderDialogue, FailureMidRunLeavesTheLoaderReadyForAnotherRun) {
    struct Case {
        const char* what;
        sim::TFaultKind fault;
    } cases[] = {{"NAK", sim::TFaultKind::Nak}, {"silence", sim::TFaultKind::Silence}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::TSimHost host;
        sim::TSimDevice& dev = host.addProbe("swl", loaderProbe(sim::TLoaderKind::Secure));
        dir.write("fw.xx0", encSection(0x300000, ramp(200, 1)));
        ProgramSide side(dev.portPath());
        ASSERT_TRUE(side.port && side.port->Connect());
        TFlashWriter writer(*side.link, "COM1", testTimings());
        dev.setFault({c.fault, 'C', -1, 0});
        writer.start_program(dir.file("fw.xx0"));
        EXPECT_EQ(writer.errorString().rfind("Max retries exceeded on program command. The "
                                             "firmware of probe COM1 is incomplete",
                                             0),
                  0u)
            << writer.errorString();
        EXPECT_FALSE(dev.loaderRecord().exited);
        EXPECT_EQ(dev.state(), sim::TSimState::Loader);

        // The same link and writer finish the job once the probe answers again.
        dev.clearFaults();
        writer.start_program(dir.file("fw.xx0"));
        EXPECT_EQ(writer.errorString(), "");
        EXPECT_TRUE(dev.loaderRecord().exited);
    }
}
