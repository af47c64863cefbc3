// The serial pump and port through a real pseudo-terminal: the program opens the slave as its
// serial device, the test plays the probe on the master.
#include <gtest/gtest.h>

#include <termios.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <random>

#include "platform/events.h"
#include "probe/CommPrtDrv.h"
#include "probe/ProbeCommConstants.h"
#include "probe/packetRecorder.h"
#include "probe/prbCommBase.h"
#include "probe/serialPumps.h"
#include "support/ptyPair.h"

using namespace pyrolog::probe;
using namespace pyrolog::probe::test;
using pyrolog::platform::TEvent;
using pyrolog::test::PtyPair;

namespace {

// Tests a serial pump and its ports against a pseudo-terminal, with the test writing and reading
// on the master side as the probe would. Each test gets a fresh pump. openPort puts a port on the
// slave and sends every received chunk through a packet handler into `rec`; it sets `arrived` once
// `wanted` packets are recorded and `vanished` when the port reports an error. TearDown hands the
// port back to the pump before the pump is destroyed. The suite setup points PYROLOG_HOME at a new
// temporary folder and creates one QCoreApplication if none exists yet.
class ProbeSerialPumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The event log of this process goes to a folder of its own.
        static std::string home = [] {
            // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; if
            // it fails it returns null and plain /tmp is used instead.
            char tmpl[] = "/tmp/pyrolog-probe-XXXXXX";
            const char* dir = mkdtemp(tmpl);
            return std::string(dir ? dir : "/tmp");
        }();
        setenv("PYROLOG_HOME", home.c_str(), 1);
        // argc and argv are static because QCoreApplication keeps referring to them for as long as
        // it lives.
        static int argc = 1;
        static char name[] = "probe_tests";
        static char* argv[] = {name, nullptr};
        // Only one QCoreApplication may exist per process, so an existing one is reused and `app`
        // stays empty.
        if (QCoreApplication::instance() == nullptr)
            app = std::make_unique<QCoreApplication>(argc, argv);
    }

    // Qt's own globals are gone by the time static objects die.
    static void TearDownTestSuite() { app.reset(); }

    void SetUp() override {
        pump = SerialPump::create();
        ASSERT_NE(pump, nullptr);
    }

    void TearDown() override {
        // The port is handed back while the pump is still alive; resetting the pump first would
        // leave the port without its owner.
        if (port) pump->removePort(std::move(port));
        pump.reset();
    }

    // A port on the pty slave whose bytes go through a dispatcher into `rec`.
    void openPort() {
        handler = rec.make();
        port = pump->createPort(pty.slavePath(), [this](TCommDrv*, const uint8_t* d, size_t n) {
            // Once a chunk arrives on any thread other than the pump, the flag latches to false
            // for the rest of the test.
            onPumpThread = onPumpThread && QThread::currentThread() == pump.get();
            handler->ParseBytes(d, n);
            // `wanted` starts at SIZE_MAX, so `arrived` never fires until a test sets the count it
            // waits for.
            if (rec.got.size() >= wanted) arrived.Set();
        });
        ASSERT_NE(port, nullptr);
        port->SetOnError([this](TCommDrv*, const std::string& text) {
            errorText = text;
            vanished.Set();
        });
        ASSERT_TRUE(port->Connect()) << port->LastError();
    }

    static inline std::unique_ptr<QCoreApplication> app;
    PtyPair pty;
    std::unique_ptr<SerialPump> pump;
    std::unique_ptr<TCommDrv> port;
    Recorder rec;
    std::unique_ptr<TPacketHandler> handler;
    std::atomic<size_t> wanted{SIZE_MAX};
    std::atomic<bool> onPumpThread{true};
    TEvent arrived{false, false};
    TEvent vanished{false, false};
    std::string errorText;
};

TEST_F(ProbeSerialPumpTest, PortIsRaw115200With8N1AndNoFlowControl) {
    openPort();
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.masterFd(), &tio), 0); // the master reports the slave's settings
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control; together with CS8 above this is 8N1.
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    // Changing the rate on a connected port applies it to the device at once, which the master
    // sees.
    port->SetBaudRateValue(19200);
    ASSERT_EQ(tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
}

TEST_F(ProbeSerialPumpTest, BytesReachTheDispatcherInOrderWhateverTheChunking) {
    openPort();
    std::mt19937 rng(7);
    std::vector<Got> expected;
    std::vector<uint8_t> stream;
    // Builds 3000 short packets, each a start byte and four random payload bytes, escaping each
    // byte in the APP_ESCAPE..APP_LONG2 range. The expected records hold the payload without the
    // escapes.
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> payload(4);
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        stream.push_back(APP_SHORT1);
        for (uint8_t b : payload) {
            if (b >= APP_ESCAPE && b <= APP_LONG2) stream.push_back(APP_ESCAPE);
            stream.push_back(b);
        }
        expected.push_back({'A', APP_SHORT1, payload});
        if (i % 100 == 0) { // a monitor reply now and then, with 0x0D, 0x0A, 0x11, 0x13 inside
            // The DLE is stuffing and is absent from the recorded payload. The CR and LF inside
            // show that the stream is not split at line ends.
            stream.insert(stream.end(), {STX, 0x0D, 0x0A, DLE, 0x11, 0x13, ETX});
            expected.push_back({'M', STX, {0x0D, 0x0A, 0x11, 0x13}});
        }
    }
    wanted = expected.size();
    // Many small writes, then large ones.
    size_t i = 0;
    // The first half goes out in writes of 1 to 7 bytes, so packets and escape pairs straddle
    // reads; the rest goes out in writes of 6000 bytes.
    while (i < stream.size() / 2) {
        const size_t n = std::min<size_t>(1 + rng() % 7, stream.size() - i);
        pty.write(std::vector<uint8_t>(stream.begin() + static_cast<ptrdiff_t>(i),
                                       stream.begin() + static_cast<ptrdiff_t>(i + n)));
        i += n;
    }
    while (i < stream.size()) {
        const size_t n = std::min<size_t>(6000, stream.size() - i);
        pty.write(std::vector<uint8_t>(stream.begin() + static_cast<ptrdiff_t>(i),
                                       stream.begin() + static_cast<ptrdiff_t>(i + n)));
        i += n;
    }
    ASSERT_TRUE(arrived.Wait(10000)) << "got " << rec.got.size() << " of " << expected.size();
    EXPECT_EQ(rec.got, expected);
    EXPECT_TRUE(onPumpThread);
}

TEST_F(ProbeSerialPumpTest, ComposedMessagesArriveByteExact) {
    openPort();
    port->start('V');
    port->finish();
    EXPECT_EQ(toHex(pty.read(4)), "02 56 56 03");
    port->startMonitorModbus();
    EXPECT_EQ(toHex(pty.read(8)), "00 06 80 00 70 00 84 1B");

    // Every byte value, stuffed where needed, filling most of the buffer.
    port->start('D');
    for (int v = 0; v < 256; ++v)
        port->putByte(static_cast<uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        port->put(static_cast<uint8_t>(v));
    // The copy is taken before ETX is added, so it holds only the stuffed body; the ETX read back
    // is dropped below before comparing.
    const std::vector<uint8_t> composed(port->outBuffer().begin(), port->outBuffer().end());
    port->put(ETX);
    port->Send();
    auto got = pty.read(composed.size() + 1);
    ASSERT_EQ(got.size(), composed.size() + 1);
    got.pop_back();
    EXPECT_EQ(got, composed);

    // RTS cannot be switched on a pseudo-terminal: the strings still go out.
    port->analogWdMax();
    // The two commands are 5 and 8 bytes long, 13 in all.
    const auto text = pty.read(13);
    EXPECT_EQ(std::string(text.begin(), text.end()), "~011\r~0130FF\r");
}

TEST_F(ProbeSerialPumpTest, ReconnectsAfterDisconnect) {
    openPort();
    port->Disconnect();
    EXPECT_FALSE(port->Connected());
    // A disconnected port sends nothing and returns 0.
    EXPECT_EQ(port->SendData(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    ASSERT_TRUE(port->Connect());
    // The single ACK byte counts as one packet, so one recorded packet is enough.
    wanted = 1;
    pty.write(hex("06"));
    ASSERT_TRUE(arrived.Wait(5000));
    EXPECT_EQ(rec.got.at(0).header, ACK);
}

TEST_F(ProbeSerialPumpTest, VanishedPortIsReportedNotHungOn) {
    openPort();
    // Once the master is closed, reads on the slave fail; the port must report this through its
    // error callback rather than block.
    pty.closeMaster();
    ASSERT_TRUE(vanished.Wait(5000)) << "no report of the lost device";
    EXPECT_FALSE(errorText.empty());
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(port->SendData(reinterpret_cast<const uint8_t*>("V"), 1), 0);
    EXPECT_FALSE(port->LastError().empty());
}

TEST_F(ProbeSerialPumpTest, MissingDeviceFailsToConnectWithAReason) {
    // A port object is created even for a missing device; only Connect fails, and its error names
    // the path.
    port = pump->createPort("/dev/pyrolog-no-such-device", nullptr);
    ASSERT_NE(port, nullptr); // made, not opened
    EXPECT_FALSE(port->Connect());
    EXPECT_NE(port->LastError().find("/dev/pyrolog-no-such-device"), std::string::npos);
    EXPECT_FALSE(port->Connected());
    // A bare name is not looked for under /dev/: "ptmx" would open /dev/ptmx.
    port = pump->createPort("ptmx", nullptr);
    EXPECT_FALSE(port->Connect());
    EXPECT_NE(port->LastError().find("ptmx: not a device path"), std::string::npos)
        << port->LastError();
}

TEST_F(ProbeSerialPumpTest, StoppedPumpAnswersAtOnce) {
    openPort();
    pump->removePort(std::move(port));
    // With the pump thread stopped and joined, createPort returns null immediately instead of
    // waiting on a thread that is gone.
    pump->kill();
    pump->wait();
    EXPECT_EQ(pump->createPort(pty.slavePath(), nullptr), nullptr);
}

} // namespace
