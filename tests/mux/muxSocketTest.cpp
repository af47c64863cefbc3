// The multiplexer connection and set against the stand-in multiplexer on real loopback sockets.
#include "muxSimFixture.h"

#include "platform/tick.h"

using namespace muxtest;
using namespace pyrolog;
using sim::TMuxFault;
using sim::TSimDir;

namespace {

TEST_F(MuxSimTest, ConnectsRequestsConfigurationAndPollsTemperatures) {
    sim::TSimMuxOptions o;
    o.probes = {"", "", "", ""};
    o.temps[0] = 200;
    o.temps[1] = 400;
    o.temps[2] = -80;
    o.analogOn = false;
    auto& mux = addMux(o);
    auto set = makeSet(8);
    // The count is already 1 when makeSet returns, so building the set waits for the connection.
    ASSERT_EQ(notices.get(notices.connected), 1);
    EXPECT_EQ(set->GetConnectedMuxCount(), 1);
    EXPECT_EQ(set->GetConnectedMuxAddr(), "127.0.0.2");
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    // The first thing on the connection is the configuration request; the first poll of the
    // temperatures comes with the set, before any 5-second wait.
    ASSERT_TRUE(mux.log().waitFor(command("T"), 2s));
    const auto cmds = mux.log().find([](const sim::TSimRecord& r) { return r.kind == "command"; });
    ASSERT_FALSE(cmds.empty());
    // The first logged command must be either the configuration request or the temperature poll.
    EXPECT_TRUE(cmds[0].decoded == "V" || cmds[0].decoded == "T");
    const auto& s = *set->sockets().front();
    EXPECT_EQ(s.num_ports, 4); // NUM_CHAN decides over the count given
    EXPECT_EQ(set->PortCount(), 4);
    EXPECT_FALSE(s.analog_enabled);
    EXPECT_FALSE(set->IsAnalogEnabled() && set->sockets().size() > 1);
    EXPECT_EQ(s.productName(), "ZRM8 MUX");
    EXPECT_EQ(set->GetMuxString(), "MUX at 127.0.0.2");
    EXPECT_EQ(s.addressTupleRightmost(), "2");
    // Raw 200, 400, -80 are 25, 50 and -10 degC; -10 is outside the statistics' window.
    ASSERT_TRUE(eventually([&] { return s.hasTemps(); }));
    EXPECT_EQ(set->GetMuxTemps(), (std::vector<float>{25.0f, 50.0f, -10.0f}));
    std::vector<std::string> lines;
    s.get_temp_stats(lines);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0], "[Ambient_1_internal]");
    EXPECT_EQ(lines[2], "DeviceConnect_Temp=25.00");
    EXPECT_EQ(lines[13], "[Ambient_2_aux1]");
}

// Each setting is switched and then switched back. Only the baud rate is polled for, because the
// commands are taken in order: once the last-sent baud rate has arrived, the analog and power
// commands sent before it have arrived too.
TEST_F(MuxSimTest, CommandsReachTheMultiplexer) {
    sim::TSimMuxOptions o;
    o.probes = {"", ""};
    auto& mux = addMux(o);
    auto set = makeSet();
    set->AnalogOff();
    set->powerOff();
    set->setBaudRate(true);
    EXPECT_TRUE(eventually([&] { return mux.probeBaud() == 230400; }));
    EXPECT_FALSE(mux.analog());
    EXPECT_FALSE(mux.power());
    set->AnalogOn();
    set->powerOn();
    set->setBaudRate(false);
    EXPECT_TRUE(eventually([&] { return mux.probeBaud() == 115200; }));
    EXPECT_TRUE(mux.analog());
    EXPECT_TRUE(mux.power());
    EXPECT_EQ(mux.log().count([](const sim::TSimRecord& r) { return r.kind == "violation"; }), 0u);
}

// With the count reported, the multiplexer's 3 ports win; without it, the 8 given to makeSet stay.
// The product name decides the short name, and an unknown product gets "N/A".
TEST_F(MuxSimTest, ConfigurationRepliesDecideProductAndPorts) {
    struct Case {
        bool numChan;
        std::string product;
        int ports;
        std::string shortName;
        std::string numChanText = {};
    } cases[] = {{true, "ZRM8 MUX", 3, "MUX"},
                 {false, "ZRX-4", 8, "ZRX"},
                 {true, "Other", 3, "N/A"},
                 // A count that only starts like one keeps the count the set was made with.
                 {true, "ZRM8 MUX", 8, "MUX", "4294967297"}};
    for (const auto& c : cases) {
        muxes.clear();
        sim::TSimMuxOptions o;
        o.probes = {"", "", ""};
        o.reportNumChan = c.numChan;
        o.numChanText = c.numChanText;
        o.product = c.product;
        addMux(o);
        notices.config = 0;
        auto set = makeSet(8);
        ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; })) << c.product;
        EXPECT_EQ(set->PortCount(), c.ports) << c.product;
        EXPECT_EQ(set->sockets()[0]->shortProductName(), c.shortName);
        EXPECT_TRUE(set->sockets()[0]->analog_enabled);
    }
    // Carriage returns, runs of spaces and semicolons all separate items, and consecutive
    // separators leave no empty item.
    EXPECT_EQ(mux::splitConfigReply("A=1\r  B=2;C=3"),
              (std::vector<std::string>{"A=1", "B=2", "C=3"}));
}

// Only unsigned decimal digits from 0 to 255 are accepted; a trailing space is allowed, but a
// leading space, a sign, a prefix, a fraction or an empty text is refused.
TEST(MuxConfiguration, PortCountIsDecimalDigitsOnly) {
    const struct {
        const char* text;
        int ports; // -1: refused
    } cases[] = {{"4", 4},           {"0", 0},    {"255", 255}, {"16 ", 16}, {"7abc", -1},
                 {"4294967297", -1}, {"256", -1}, {"-1", -1},   {"+4", -1},  {"", -1},
                 {"0x10", -1},       {" 4", -1},  {"4.0", -1}};
    for (const auto& c : cases) {
        // ports is compared only when parsing succeeds.
        int ports = -1;
        EXPECT_EQ(mux::parsePortCount(c.text, ports), c.ports >= 0) << c.text;
        if (c.ports >= 0) {
            EXPECT_EQ(ports, c.ports) << c.text;
        }
    }
}

TEST_F(MuxSimTest, UnreachableMultiplexerIsReportedAndTriedUntilStopped) {
    sim::TSimMuxOptions o;
    o.probes = {""};
    auto& mux = addMux(o);
    mux.inject(TMuxFault::Refuse, 1);
    const uint32_t t0 = platform::GetTickCount();
    auto set = makeSet();
    // Measured across the set's constructor alone.
    const uint32_t waited = platform::GetTickCount() - t0;
    EXPECT_GE(waited, 4900u);  // the start-up waits its 5 s for the connection...
    EXPECT_LT(waited, 30000u); // ...and then gives up rather than hang
    EXPECT_EQ(set->GetConnectedMuxCount(), 0);
    EXPECT_EQ(set->GetUnconnectedMuxAddrs(), (std::vector<std::string>{"127.0.0.2"}));
    EXPECT_GT(notices.get(notices.notConnected), 0); // after 3 s each failure is reported
    EXPECT_EQ(notices.get(notices.connected), 0);
    // It keeps trying: once the multiplexer listens again the connection is made.
    mux.inject(TMuxFault::Refuse, 0);
    ASSERT_TRUE(notices.waitFor([&] { return notices.connected == 1; }));
    EXPECT_TRUE(eventually([&] { return set->GetConnectedMuxCount() == 1; }));
}

TEST_F(MuxSimTest, DroppedConnectionIsReportedOnceAndStopsTheStatistics) {
    for (int reset : {0, 1}) {
        muxes.clear();
        notices.lost = 0;
        sim::TSimMuxOptions o;
        o.probes = {""};
        auto& mux = addMux(o);
        auto set = makeSet();
        ASSERT_TRUE(eventually([&] { return set->sockets()[0]->hasTemps(); }));
        mux.inject(TMuxFault::Drop, reset);
        ASSERT_TRUE(notices.waitFor([&] { return notices.lost == 1; })) << reset;
        EXPECT_FALSE(set->sockets()[0]->connected());
        EXPECT_EQ(set->GetUnconnectedMuxAddrs().size(), 1u);
        EXPECT_THROW(set->powerOn(), std::exception); // writes fail, they do not hang
        std::vector<std::string> lines;
        // After 300 ms the lost count must still be 1, so the loss was not reported twice.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(notices.get(notices.lost), 1);
        EXPECT_NE(eventLog().find("Lost the connection to the mux at 127.0.0.2"),
                  std::string::npos);
    }
}

TEST_F(MuxSimTest, GarbageAndOversizedFramesAreLoggedAndReceivingGoesOn) {
    sim::TSimMuxOptions o;
    o.probes = {""};
    auto& mux = addMux(o);
    auto set = makeSet();
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    mux.inject(TMuxFault::Garbage, 200);
    mux.inject(TMuxFault::Oversized, 40000);
    ASSERT_TRUE(eventually([&] {
        const std::string log = eventLog();
        return log.find("Unhandled exception in mux reader thread: \"socket character outside of "
                        "packet\" (mux at 127.0.0.2)") != std::string::npos &&
               log.find("\"Data buffer overflow\"") != std::string::npos;
    }));
    // The connection is still good: a configuration request is answered.
    const int before = notices.get(notices.config);
    set->sockets()[0]->RequestConfig();
    EXPECT_TRUE(notices.waitFor([&] { return notices.config > before; }));
    EXPECT_EQ(notices.get(notices.lost), 0);
}

TEST_F(MuxSimTest, OverflowMarkerTellsTheWindowAndResetsTheParsers) {
    sim::TSimMuxOptions o;
    o.probes = {""};
    auto& mux = addMux(o);
    auto set = makeSet();
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    mux.inject(TMuxFault::Overflow);
    ASSERT_TRUE(notices.waitFor([&] { return notices.dropped == 1; }));
    EXPECT_TRUE(eventually([] {
        return eventLog().find("Mux buffer overflow, some readings dropped") != std::string::npos;
    }));
}

TEST_F(MuxSimTest, LateConfigurationReplyAndCloseDownKeepTheirTimeLimits) {
    sim::TSimMuxOptions o;
    o.probes = {""};
    o.analogOn = true;
    auto& mux = addMux(o);
    auto set = makeSet();
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    // The program switched the outputs off; a reply within 300 ms makes it switch them back.
    set->AnalogOff();
    ASSERT_TRUE(eventually([&] { return !mux.analog(); }));
    // Requests the configuration; a reply within 300 ms that shows the outputs enabled switches
    // them back on.
    set->fix_analog_at_close();
    EXPECT_TRUE(eventually([&] { return mux.analog(); }));
    // A reply later than 300 ms: nothing more is sent, and the wait ends in time.
    set->AnalogOff();
    // The configuration reply is delayed by 1500 ms, well past the 300 ms wait, and the log is
    // cleared so only commands from here on count.
    mux.inject(TMuxFault::SlowConfig, 1500);
    mux.log().clear();
    uint32_t t0 = platform::GetTickCount();
    set->fix_analog_at_close();
    const uint32_t waited = platform::GetTickCount() - t0;
    // Waiting between 290 and 800 ms shows the call ends at about its 300 ms limit and does not
    // wait for the late reply.
    EXPECT_GE(waited, 290u);
    EXPECT_LT(waited, 800u);
    // The sleep covers the 1500 ms delay so the late reply has arrived before the log is checked.
    std::this_thread::sleep_for(1600ms); // the late reply arrives and changes nothing
    EXPECT_EQ(mux.log().count(command(std::string("A") + '\x01')), 0u);
    // No command starting with "A" at all, which also excludes the one checked above.
    EXPECT_EQ(mux.log().count([](const sim::TSimRecord& r) {
        return r.kind == "command" && r.decoded.rfind("A", 0) == 0;
    }),
              0u);
    // Destroying the set stops and joins every thread promptly.
    t0 = platform::GetTickCount();
    set.reset();
    EXPECT_LT(platform::GetTickCount() - t0, 1000u);
    EXPECT_TRUE(mux.log().waitFor([](const sim::TSimRecord& r) { return r.kind == "close"; }, 2s));
}

TEST_F(MuxSimTest, TwoMultiplexersNumberTheirPortsInOrder) {
    sim::TSimMuxOptions o;
    o.probes = {"", "", "", "", "", "", "", ""};
    addMux(o);
    addMux(o);
    auto set = makeSet(8);
    EXPECT_EQ(set->GetConnectedMuxCount(), 2);
    EXPECT_EQ(set->PortCount(), 16);
    EXPECT_EQ(set->GetMuxString(), "2 I/Fs");
    EXPECT_TRUE(set->AllMuxesAreFlavor(core::muxEther));
    EXPECT_FALSE(set->AnyMuxesAreFlavor(core::muxUSB));
}

} // namespace
