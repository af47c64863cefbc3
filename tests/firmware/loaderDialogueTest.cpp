// Programming the stand-in probe's loaders over a real pseudo-terminal through the serial pump.
#include "firmware/FirmwareUpdate.h"
#include "firmware/FlashWriter.h"
#include "firmware/firmwareError.h"
#include "firmware/firmwareFiles.h"
#include "firmware/flashImage.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace pyrolog;
using namespace pyrolog::firmware;
using namespace std::chrono_literals;
using fwtest::encSection;
using fwtest::flashOf;
using fwtest::ramp;
using fwtest::tekData;
using fwtest::tekEnd;
using fwtest::wordsOf;

namespace {

// The program's side: a serial port on the pump; its bytes go to `route`, by default queued for
// the writer.
struct ProgramSide {
    // The pump carries the serial traffic; declared first, it is built before the port it creates
    // and destroyed after the destructor has handed that port back.
    std::unique_ptr<probe::SerialPump> pump = probe::SerialPump::create();
    // Built in the constructor body, because its send function reads `port` only when called, and
    // `port` is created afterwards.
    std::unique_ptr<QueuedLoaderLink> link;
    std::unique_ptr<probe::TCommDrv> port;
    // Receives every chunk the pump reads from the port; the constructor fills it with a forward
    // to `link` when the caller gives no router.
    std::function<void(const uint8_t*, size_t)> route;

    // Order matters: the link exists before the default route that reaches it, and the port is
    // created last, so any chunk already has a route to go to.
    explicit ProgramSide(const std::string& device,
                         std::function<void(const uint8_t*, size_t)> router = {})
        : route(std::move(router)) {
        link = std::make_unique<QueuedLoaderLink>(sender());
        if (!route) route = [this](const uint8_t* d, size_t n) { link->deliver(d, n); };
        port = pump->createPort(
            device, [this](probe::TCommDrv*, const uint8_t* d, size_t n) { route(d, n); });
    }
    // Hands the port back to the pump before the members its callback reaches (`route`, `link`)
    // are destroyed.
    ~ProgramSide() { pump->removePort(std::move(port)); }
    // The returned function reads `port` at each call rather than capturing it, so it can be built
    // before the port exists.
    QueuedLoaderLink::SendFn sender() {
        return [this](const uint8_t* d, size_t n) { return port->SendData(d, n); };
    }
};

// Short acknowledgement waits and pauses keep the fault cases quick: a silent probe costs at most
// the 300 ms program wait per attempt.
LoaderTimings testTimings() {
    LoaderTimings t;
    t.programAck = 300ms;
    t.eraseAck = 500ms;
    t.exitPause = 50ms;
    t.startPause = 0ms;
    return t;
}

// The "swl" profile powered on in the Monitor state, with the chosen loader kind; the final test
// instead uses the plain profile as a running application.
sim::TSimDeviceOptions loaderProbe(sim::TLoaderKind kind) {
    sim::TSimDeviceOptions o;
    o.probe = sim::probeProfile("swl");
    o.probe->powerOnState = sim::TSimState::Monitor;
    o.probe->loader = kind;
    return o;
}

} // namespace

// One QCoreApplication serves every test in the process; argc and argv are static because Qt
// requires them to stay valid for the application's whole life.
class LoaderDialogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "firmware_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
    }
    static QCoreApplication* app;
    // A fresh temporary folder for each test's firmware files.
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
    // Starts at -1 so that a run that never reports progress fails the check for 100.
    int last = -1;
    writer.start_program(dir.file("fw.xx0"), [&](int p) { last = p; });
    // The writer reports failure through errorString; an empty string means the run succeeded.
    ASSERT_EQ(writer.errorString(), "");
    EXPECT_EQ(last, 100);
    const auto record = dev.loaderRecord();
    EXPECT_TRUE(record.exited);
    // Four sections but only three erasures, so a sector that a later section returns to is not
    // erased again.
    EXPECT_EQ(record.erasedSectors, (std::vector<int>{16, 128, 64}));
    for (const auto& w : record.writes)
        EXPECT_EQ(w.cmd, 'C');
    // The expected image comes from reading the same file back with TEncryptedFile, not from the
    // ramps, so it reflects the reader's own placement of each section.
    EXPECT_EQ(flashOf(record), wordsOf(TEncryptedFile(dir.file("fw.xx0"))));
}

TEST_F(LoaderDialogue, LegacyLoaderTakesTektronixFile) {
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl", loaderProbe(sim::TLoaderKind::Legacy));
    // Out of order, and the third record begins at 0x300000 + 100 = 0x300064, right after the
    // second record's 100 words.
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
        // Every 'C' program command meets the fault, so the writer runs out of retries on the
        // first block.
        dev.setFault({c.fault, 'C', -1, 0});
        writer.start_program(dir.file("fw.xx0"));
        // rfind with position 0 returns 0 only when the message begins with this prefix.
        EXPECT_EQ(writer.errorString().rfind("Max retries exceeded on program command. The "
                                             "firmware of probe COM1 is incomplete",
                                             0),
                  0u)
            << writer.errorString();
        // The failed run leaves the probe inside its loader, not exited, which is what lets the
        // second run below start again without a restart.
        EXPECT_FALSE(dev.loaderRecord().exited);
        EXPECT_EQ(dev.state(), sim::TSimState::Loader);

        // The same link and writer finish the job once the probe answers again.
        dev.clearFaults();
        writer.start_program(dir.file("fw.xx0"));
        EXPECT_EQ(writer.errorString(), "");
        EXPECT_TRUE(dev.loaderRecord().exited);
    }
}

TEST_F(LoaderDialogue, ProbeThreadUpdateRoutesBytesOnlyWhileItListens) {
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl"); // a running application
    dir.write("fw.xx0", encSection(0x300000, ramp(150, 6)));
    LoaderTimings timings = testTimings();
    timings.exitPause = 100ms;
    // A 100 ms exit pause and a 200 ms start pause.
    timings.startPause = 200ms; // the stream's last packets arrive meanwhile
    std::mutex lock;
    std::condition_variable parserFed;
    size_t parserBytes = 0;
    ProgramSide* sidePtr = nullptr; // set before anything is sent
    // Declared before `side`, whose route reaches it, so `side` and its port are destroyed first
    // and no chunk arrives at a destroyed update.
    FirmwareUpdate update(
        [&sidePtr](const uint8_t* d, size_t n) { return sidePtr->port->SendData(d, n); }, "COM4",
        timings);
    ProgramSide side(dev.portPath(), [&](const uint8_t* d, size_t n) {
        // While the update listens, every chunk goes to it; otherwise the bytes are counted as if
        // a parser had taken them, and waiters are woken.
        if (update.listening()) {
            update.deliver(d, n);
            return;
        }
        std::lock_guard hold(lock);
        parserBytes += n;
        parserFed.notify_all();
    });
    ASSERT_TRUE(side.port && side.port->Connect());
    sidePtr = &side;
    auto& port = side.port;
    port->start('0'); // the thread stops the stream first
    port->finish();
    // Waits up to 2 s for the device log to show the stream stopped before starting the update.
    ASSERT_TRUE(dev.log().waitFor(
        [](const sim::TSimRecord& r) { return r.decoded == "running -> stopped"; }, 2s));

    std::vector<int> progress;
    update.run(dir.file("fw.xx0"), [&](int p) { progress.push_back(p); });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Completion is reported once, not once per stage.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    EXPECT_EQ(flashOf(dev.loaderRecord()), wordsOf(TEncryptedFile(dir.file("fw.xx0"))));
    // Once the run ends, the route sends bytes to the parser counter again.
    EXPECT_FALSE(update.listening());
    // The restarted probe's stream reaches the parser side again.
    {
        std::unique_lock hold(lock);
        const size_t before = parserBytes;
        // More than 20 new bytes within 5 s shows that the restarted probe streams and that the
        // bytes reach the parser side rather than the update.
        EXPECT_TRUE(parserFed.wait_for(hold, 5s, [&] { return parserBytes > before + 20; }));
    }

    // A refused file: nothing is sent, and the requester still sees the end.
    dir.write("fw.x00", "%garbage\n");
    progress.clear();
    EXPECT_THROW(update.run(dir.file("fw.x00"), [&](int p) { progress.push_back(p); }),
                 FirmwareFileError);
    // Even a refused file ends with exactly one progress report of 100, so a requester waiting for
    // the end is released.
    EXPECT_EQ(progress, std::vector<int>{100});
}
