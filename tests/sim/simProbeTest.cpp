// A stand-in probe over a real pseudo-terminal: identification, monitor, start-up, streaming.
#include "hostPort.h"
#include "sim/simHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace pyrolog::sim;
using namespace std::chrono_literals;
using simtest::hex;
using simtest::HostPort;
using simtest::Unit;

namespace {

// Builds options from a named profile but overrides the state it powers on in, so a test can begin
// in Monitor without sending the jump command.
TSimDeviceOptions withState(const std::string& profile, TSimState s) {
    TSimDeviceOptions o;
    o.probe = probeProfile(profile);
    o.probe->powerOnState = s;
    return o;
}

// Keeps only application packets from a byte stream and drops every other kind of unit that
// splitUnits finds.
std::vector<Unit> appUnits(const Bytes& b) {
    std::vector<Unit> out;
    for (Unit& u : simtest::splitUnits(b))
        if (u.kind == Unit::App) out.push_back(u);
    return out;
}

} // namespace

// The device path is a symlink to a /dev/pts node. The host opens it at 19200 baud and not raw,
// and the device log must report that canonical mode is on.
TEST(SimProbe, StablePathAndHostLineSettingsAreObserved) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    ASSERT_TRUE(std::filesystem::is_symlink(dev.portPath()));
    EXPECT_EQ(std::filesystem::read_symlink(dev.portPath()).string().rfind("/dev/pts/", 0), 0u);
    {
        HostPort port(dev.portPath(), 19200, /*raw=*/false);
        ASSERT_TRUE(port.ok());
        EXPECT_TRUE(dev.log().waitFor(
            [](const TSimRecord& r) {
                return r.decoded == "opened by host, 19200 baud" &&
                       r.verdict.find("not raw") == 0 &&
                       r.verdict.find("ICANON") != std::string::npos;
            },
            2s));
        // At 19200 the device hears nothing and nothing of its stream reaches the host.
        port.sendHex("02 56 56 03");
        // The device runs at 115200, so a frame sent at 19200 is logged as ignored instead of
        // being answered.
        EXPECT_TRUE(dev.log().waitFor(
            [](const TSimRecord& r) { return r.verdict == "ignored: device at 115200"; }, 2s));
    }
    // Leaving the block destroys the HostPort, and the device logs that as the host closing.
    EXPECT_TRUE(
        dev.log().waitFor([](const TSimRecord& r) { return r.decoded == "closed by host"; }, 2s));
}

TEST(SimProbe, RunningApplicationIdentifiesBetweenPackets) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    HostPort port(dev.portPath());
    ASSERT_TRUE(port.ok());
    // Reading for 150 ms first lets the stream flow, so the identify reply has to come between
    // packets.
    port.readFor(150);
    port.sendHex("02 56 56 03");
    // The expected reply contains 10 02, a stuffed 02 byte, as the monitorPacket vectors in the
    // wire test show.
    const Bytes got = port.readUntil(hex("02 95 91 09 10 02 05 00 03"), 1000);
    EXPECT_TRUE(simtest::contains(got, hex("02 95 91 09 10 02 05 00 03"))) << simtest::hexOf(got);
    // Whole units only: the byte stream splits cleanly into packets and the reply.
    for (const Unit& u : simtest::splitUnits(got))
        EXPECT_NE(u.kind, Unit::Other) << simtest::hexOf(got);
}

TEST(SimProbe, MonitorAnswersTheStartUpExchanges) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    HostPort port(dev.portPath());
    port.readFor(100);
    // Jump to the monitor: ACK, and nothing of the application after it.
    port.sendHex("02 47 70 00 37 03");
    // The ACK must be the last unit read. The 300 ms of silence that follows shows the application
    // stream has stopped.
    Bytes got = port.readUntil(hex("06"), 1000);
    ASSERT_FALSE(got.empty());
    auto units = simtest::splitUnits(got);
    ASSERT_EQ(units.back().kind, Unit::Ack) << simtest::hexOf(got);
    EXPECT_TRUE(port.readFor(300).empty());
    EXPECT_EQ(dev.state(), TSimState::Monitor);

    // Each request is sent on its own, and the bytes read up to the expected end must equal the
    // reply exactly, so no stray byte may come before it.
    struct Exchange {
        const char* send;
        const char* reply;
    } exchanges[] = {
        {"02 56 56 03", "02 85 91 41 42 31 32 2D 33 34 00 00 00 03"},
        {"02 50 50 03", "02 80 FF FF 03"},
        {"02 53 53 03", "02 00 00 03"},
        {"02 52 01 00 00 08 5B 03", "02 00 08 00 A2 FF 00 00 F4 03"},
        {"02 52 10 02 00 00 08 58 03", "02 00 08 00 A2 FF 00 00 F6 03"}, // "SN12345-Z"
        {"02 4B 4B 03", "06"},
        {"02 52 01 FF F0 04 58 03", "02 E8 10 03 E8 10 02 03"},
        {"02 52 04 00 00 08 5E 03", "15"}, // no EEPROM 4
        {"02 52 01 00 00 08 00 03", "15"}, // wrong LRC
        {"02 58 58 03", "15"},             // unknown command
        {"02 56 56 ED DE 4B 01 03",
         "02 85 91 41 42 31 32 2D 33 34 00 00 00 03"}, // tunnel = identify
    };
    for (const Exchange& e : exchanges) {
        port.sendHex(e.send);
        got = port.readUntil(hex(e.reply), 500);
        EXPECT_EQ(got, hex(e.reply)) << e.send;
    }
    // Start the application: the first packet within 500 ms, then identify reports 0x95.
    const auto t0 = std::chrono::steady_clock::now();
    // t0 is taken before the send, so the 500 ms bound covers the command, the start and the first
    // packet.
    port.sendHex("02 4C 4C 03");
    // readFor(0) picks up anything already waiting. The loop then reads in 20 ms slices for up to
    // 2 s, so a slow start fails the timing check and not the presence check.
    got = port.readFor(0);
    while (appUnits(got).empty() && std::chrono::steady_clock::now() - t0 < 2s) {
        const Bytes more = port.readFor(20);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(appUnits(got).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    port.sendHex("02 56 56 03");
    EXPECT_TRUE(simtest::contains(port.readUntil(hex("02 95 91"), 500), hex("02 95 91")));
    // The exchange log holds what tests assert on.
    EXPECT_EQ(dev.log().count([](const TSimRecord& r) {
        return hostSent("R e=1 addr=0x0000 len=8")(r) && r.verdict == "ok";
    }),
              1u);
}

TEST(SimProbe, Monitor23UsesNoEepromNumber) {
    TSimHost host;
    // Starting in Monitor means no application packets are mixed into the replies, so readUntil
    // returns exactly the reply.
    TSimDevice& dev = host.addProbe("mon23", withState("mon23", TSimState::Monitor));
    HostPort port(dev.portPath());
    port.sendHex("02 56 56 03");
    EXPECT_EQ(port.readUntil(hex("03"), 500), hex("02 85 23 41 42 31 32 2D 33 34 00 00 00 03"));
    port.sendHex("02 53 53 03");
    EXPECT_EQ(port.readUntil(hex("00 03"), 500), hex("02 10 10 00 03"));
    // This read request carries no EEPROM-number byte, unlike the one sent to "swl" above.
    port.sendHex("02 52 80 00 08 DA 03");
    EXPECT_EQ(port.readUntil(hex("F4 03"), 500), hex("02 80 08 00 A2 FF 00 00 F4 03"));
    port.sendHex("02 4B 4B 03");
    EXPECT_EQ(port.readUntil(hex("15"), 500), hex("15")); // not a dual-EEPROM probe
}

TEST(SimProbe, StopResumeAndSoftParametersChangeTheRate) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    HostPort port(dev.portPath());
    // The stream is drained for 300 ms before the stop command. The 250 ms of silence after the
    // ACK shows that streaming stopped.
    port.readFor(300);
    port.sendHex("02 30 30 03");
    Bytes got = port.readUntil(hex("06"), 500);
    ASSERT_EQ(simtest::splitUnits(got).back().kind, Unit::Ack);
    EXPECT_TRUE(port.readFor(250).empty());
    // Rate 100 Hz, single head, not merged (72-byte message).
    port.sendHex("02 52 27 40 00 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 F0 3F"
                 "00 00 00 00 00 00 59 40 7B 14 AE 47 E1 7A 84 3F 2D 43 1C EB E2 36 1A 3F"
                 "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                 "00 00 2D 03");
    // The ACK alone is not enough: the new rate must also read back through dev.params().
    EXPECT_EQ(port.readUntil(hex("06"), 500), hex("06"));
    EXPECT_DOUBLE_EQ(dev.params().userRate, 100.0);
    // An emissivity table of one row: 'D' entry then 'Z' count 1.
    port.sendHex("02 44 45 00 00 00 00 00 00 40 8F 40 66 66 66 66 66 66 EE 3F 00 00 00 00 00 00"
                 "00 00 5F 03");
    EXPECT_EQ(port.readUntil(hex("06"), 500), hex("06"));
    port.sendHex("02 5A 45 01 1E 03");
    EXPECT_EQ(port.readUntil(hex("06"), 500), hex("06"));
    // Resume. Only 30 ms are read, so the first byte shows whether the ACK came before any packet.
    port.sendHex("02 31 31 03");
    got = port.readFor(30);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], 0x06); // the ACK comes before the first resumed packet
    got = port.readFor(1000);
    const size_t n = appUnits(got).size();
    // At 100 Hz, one second gives about 101 units. The bounds from 80 to 125 leave room for timing
    // jitter.
    EXPECT_GT(n, 80u);
    EXPECT_LT(n, 125u); // 100 readings plus one ambient packet per second
}

TEST(SimProbe, ApplicationReloadsParametersWrittenToEeprom) {
    TSimHost host;
    // Starting in Monitor lets the page writes land before the application loads its parameters.
    TSimDevice& dev = host.addProbe("swl", withState("swl", TSimState::Monitor));
    // The parameter image with another rate, written page by page like a ROM store.
    TSimParams p = probeProfile("swl").params;
    p.userRate = 50;
    const Bytes image = buildParameterImage(p, 45292.0, true);
    // The image is padded with FF to 256 bytes, which two 128-byte pages cover.
    Bytes mem(256, 0xFF);
    std::copy(image.begin(), image.end(), mem.begin());
    HostPort port(dev.portPath());
    for (unsigned page = 0; page < 2; ++page) {
        // The bytes after 'A' are EEPROM 1, then an address of FF00 plus page*0x80. The check at
        // 0xFF1A reads this page 0 back.
        Bytes raw{'A', 0x01, 0xFF, static_cast<uint8_t>(page * 0x80)};
        raw.insert(raw.end(), mem.begin() + page * 128, mem.begin() + page * 128 + 128);
        // The check byte is the 8-bit sum, wrapping mod 256, of every byte from 'A' onward. It is
        // appended before stuffing, so it gets stuffed too.
        uint8_t sum = 0;
        for (uint8_t b : raw)
            sum = static_cast<uint8_t>(sum + b);
        raw.push_back(sum);
        Bytes frame{0x02};
        for (uint8_t b : raw) {
            // Each of 02, 03, 10, 11 and 12 gets a 10 prefix, so none of them can be read as a
            // frame boundary.
            if (b == 0x02 || b == 0x03 || b == 0x10 || b == 0x11 || b == 0x12)
                frame.push_back(0x10);
            frame.push_back(b);
        }
        frame.push_back(0x03);
        port.send(frame);
        EXPECT_EQ(port.readUntil(hex("06"), 500), hex("06"));
    }
    port.sendHex("02 4C 4C 03");
    // 1200 ms gives the application time to start and reload the written parameters before the
    // rate is checked.
    port.readFor(1200);
    EXPECT_DOUBLE_EQ(dev.params().userRate, 50.0);
    EXPECT_EQ(dev.eeprom(1)[0xFF1A], 0x45); // 50.0 = 45 48 00 00 00
}

TEST(SimProbe, StreamValuesFollowTheCalibration) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    HostPort port(dev.portPath());
    // 1.2 s of stream is long enough to include at least one ambient packet.
    const Bytes got = port.readFor(1200);
    int readings = 0, ambient = 0;
    for (const Unit& u : appUnits(got)) {
        // 0x84 packets carry ambient values. They are only range-checked, not checked against the
        // calibration.
        if (u.header == 0x84) {
            ++ambient;
            EXPECT_GT(u.v0, 25.0f);
            EXPECT_LT(u.v4, 50.0f);
            continue;
        }
        ASSERT_EQ(u.header, 0x83);
        ++readings;
        EXPECT_GT(u.v0, 600.0f);
        EXPECT_LT(u.v0, 2000.0f);
        // I = emissivity 0.95 x the calibration's current at T (8e-4 exp(-14388 / T[K])).
        const double expected = 0.95 * 8e-4 * std::exp(-14388.0 / (u.v0 + 273.15));
        // The comparison is a ratio because the current spans orders of magnitude. At 1000 °C the
        // expected value is about 9.4e-9, and at 1700 °C it is about 5.2e-7.
        EXPECT_NEAR(u.v4 / expected, 1.0, 0.03) << u.v0;
    }
    EXPECT_GE(readings, 10);
    EXPECT_GE(ambient, 1);
    EXPECT_GT(dev.samplesSent(), 9u);
}

TEST(SimProbe, StreamIsReproducibleFromTheSeed) {
    TSimHost host;
    TSimDevice& a = host.addProbe("variance");
    TSimDevice& b = host.addProbe("variance");
    HostPort pa(a.portPath()), pb(b.portPath());
    auto first = [](HostPort& p) {
        std::vector<float> v;
        // At most 20 reads of 50 ms each, about one second, to gather 25 non-ambient temperatures.
        for (int i = 0; i < 20 && v.size() < 25; ++i)
            for (const Unit& u : appUnits(p.readFor(50)))
                if (u.header != 0x84) v.push_back(u.v0);
        v.resize(std::min<size_t>(v.size(), 25));
        return v;
    };
    // Both opened after start: compare from the same sample on by aligning on the values.
    const auto va = first(pa);
    const auto vb = first(pb);
    ASSERT_GE(va.size(), 25u);
    // The ports were opened at different moments, so va[5] is looked up in vb, and the value after
    // it must match too.
    auto at = std::find(vb.begin(), vb.end(), va[5]);
    ASSERT_NE(at, vb.end());
    EXPECT_EQ(*(at + 1), va[6]);
}

TEST(SimProbe, ModePacketKinds) {
    TSimHost host;
    TSimDevice& var = host.addProbe("variance");
    TSimDevice& peak = host.addProbe("peak");
    TSimDevice& dwl = host.addProbe("dwl");
    HostPort pv(var.portPath()), pp(peak.portPath()), pd(dwl.portPath());
    // Peak mode runs at 1000 Hz, so 300 ms already gives more than 100 packets.
    const Bytes bv = pv.readFor(600), bp = pp.readFor(300), bd = pd.readFor(600);

    // Variance, N = 10: nine single temperatures, then mean and standard deviation.
    std::vector<Unit> uv;
    for (const Unit& u : appUnits(bv))
        if (u.header != 0x84) uv.push_back(u);
    ASSERT_GE(uv.size(), 30u);
    size_t start = 0;
    // Skips to the first 0x83, so the groups of ten below begin right after a completed group.
    while (uv[start].header != 0x83)
        ++start;
    // Each group is nine 0x81 packets at i..i+8 and one 0x83 at i+9. The condition i+10 < size
    // keeps the whole group inside the vector.
    for (size_t i = start + 1; i + 10 < uv.size(); i += 10) {
        for (size_t k = 0; k < 9; ++k)
            EXPECT_EQ(uv[i + k].header, 0x81);
        EXPECT_EQ(uv[i + 9].header, 0x83);
        // v4 of the closing packet is the standard deviation, so it cannot be negative.
        EXPECT_GE(uv[i + 9].v4, 0.0f);
        EXPECT_LT(uv[i + 9].v4, 50.0f);
    }
    // Peak at 1000 Hz: '#' repeats between 0x83 (peak or -512, temperature) packets.
    size_t repeats = 0, packets = 0;
    for (const Unit& u : simtest::splitUnits(bp)) {
        // The bool adds one for each repeat unit.
        repeats += u.kind == Unit::Repeat;
        if (u.kind == Unit::App && u.header == 0x83) {
            ++packets;
            EXPECT_TRUE(u.v0 == -512.0f || u.v0 > 1200.0f) << u.v0;
        }
    }
    EXPECT_GT(repeats, 100u);
    EXPECT_GT(packets, 100u);
    // Dual wavelength: two currents with the same loss on both channels.
    size_t currents = 0;
    for (const Unit& u : appUnits(bd)) {
        if (u.header != 0x83) continue;
        ++currents;
        EXPECT_GT(u.v0, 0.0f);
        EXPECT_GT(u.v4, u.v0); // the longer wavelength sees more at these temperatures
        EXPECT_LT(u.v4, 0.1f);
    }
    EXPECT_GE(currents, 4u);
}
