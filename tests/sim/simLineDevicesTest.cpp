// The interface device (ZRX), the analog-output module and the flash loader on a probe's line.
#include "hostPort.h"
#include "sim/simHost.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pyrolog::sim;
using namespace std::chrono_literals;
using simtest::hex;
using simtest::HostPort;

TEST(SimLine, ZrxAnswersTunnelsAndPassesTheRestToItsProbe) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("zrx-probe");
    HostPort port(dev.portPath());
    // Drains whatever the device sends after the port opens, so it cannot be taken for the first
    // reply.
    port.readFor(100);
    struct Exchange {
        const char* send;
        const char* reply;
    } exchanges[] = {
        {"02 56 56 ED DE 4B 01 03", "02 4B 4F 4B 03"},
        {"02 56 56 ED DE 52 6D 6F 64 65 6C 03", "02 52 6D 6F 64 65 6C 3D 5A 58 2D 32 30 30 03"},
        {"02 56 56 ED DE 52 6C 6F 67 5F 73 74 61 72 74 03",
         "02 52 6C 6F 67 5F 73 74 61 72 74 3D 30 03"},
        {"02 56 56 ED DE 41 03", "02 56 56 ED DE 41 C8 00 08 01 10 10 01 03"},
        {"02 56 56 ED DE 52 6E 6F 6E 65 03", "15"},                         // unknown key
        {"02 56 56 ED DE 57 6D 6F 64 65 6C 3D 5A 32 03", "02 57 4F 4B 03"}, // W model=Z2
        {"02 56 56 ED DE 43 04 E2 03", "02 43 4F 4B 03"},
        {"02 56 56 03", "02 95 91 09 10 02 05 00 03"}, // plain identify reaches the probe
    };
    // Each reply is checked with contains, not equality, so other bytes in the same read around
    // the reply do not fail the step.
    for (const Exchange& e : exchanges) {
        port.sendHex(e.send);
        const Bytes got = port.readUntil(hex(e.reply), 500);
        EXPECT_TRUE(simtest::contains(got, hex(e.reply)))
            << e.send << " got " << simtest::hexOf(got);
    }
    EXPECT_EQ(dev.zrxValue("model"), "Z2");
    // Reset: TOK, unsaved values lost, then silent while it restarts.
    port.sendHex("02 56 56 ED DE 54 03");
    EXPECT_TRUE(
        simtest::contains(port.readUntil(hex("02 54 4F 4B 03"), 500), hex("02 54 4F 4B 03")));
    // After the reset the written model value is gone and the earlier value is back, since it was
    // never saved.
    EXPECT_EQ(dev.zrxValue("model"), "ZX-200");
    // After the reset, no "analog" record may appear in the log within 10 ms.
    EXPECT_TRUE(dev.log().waitFor(deviceSent("analog"), 10ms) == false);
}

TEST(SimLine, ZrxAloneAndProbeWithoutZrx) {
    TSimHost host;
    TSimDevice& zrx = host.addProbe("zrx");
    TSimDeviceOptions mon;
    mon.probe = probeProfile("swl");
    mon.probe->powerOnState = TSimState::Monitor;
    TSimDevice& probe = host.addProbe("swl", mon);
    HostPort pz(zrx.portPath()), pp(probe.portPath());
    pz.sendHex("02 56 56 03");
    // A lone interface device answers identify with its own frame, not a probe's.
    EXPECT_EQ(pz.readUntil(hex("02 ED DE 5A 52 58 03"), 500), hex("02 ED DE 5A 52 58 03"));
    // Without a ZRX the probe answers a tunnel read with its identity: never silence, never NAK.
    pp.sendHex("02 56 56 ED DE 52 6C 6F 67 5F 73 74 61 72 74 03");
    // The tunnel read gets the probe's normal identify reply. Waiting for "00 03" stops at that
    // reply's last two bytes.
    EXPECT_EQ(pp.readUntil(hex("00 03"), 500), hex("02 85 91 41 42 31 32 2D 33 34 00 00 00 03"));
}

TEST(SimLine, AnalogModuleStringsAreLoggedWithTheirGaps) {
    TSimHost host;
    TSimDeviceOptions o;
    o.probe = probeProfile("swl");
    o.analogModule = true;
    o.moduleReplies = true;
    TSimDevice& dev = host.addProbe("swl", o);
    HostPort port(dev.portPath());
    port.sendHex("7E 30 31 31 0D");
    // The 15 ms pause before the second string is what the log's "(gap" note on that record
    // measures.
    std::this_thread::sleep_for(15ms);
    port.sendHex("7E 30 31 33 31 31 34 0D");
    port.sendHex("7E 2A 2A 0D");
    EXPECT_TRUE(simtest::contains(port.readUntil(hex("21 30 31 0D"), 500), hex("21 30 31 0D")));
    ASSERT_TRUE(
        dev.log().waitFor([](const TSimRecord& r) { return r.verdict == "host alive"; }, 1s));
    const auto w = dev.log().find([](const TSimRecord& r) { return r.kind == "module"; });
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].verdict, "clear status");
    EXPECT_EQ(w[1].verdict, "watchdog on, timeout 14 x 0.1 s");
    EXPECT_EQ(w[1].decoded.rfind("~013114 (gap ", 0), 0u);
}

TEST(SimLine, FlashLoaderRecordsWhatWasProgrammed) {
    for (TLoaderKind kind : {TLoaderKind::Secure, TLoaderKind::Legacy}) {
        SCOPED_TRACE(kind == TLoaderKind::Secure ? "secure" : "legacy");
        TSimHost host;
        TSimDeviceOptions o;
        o.probe = probeProfile("swl");
        o.probe->loader = kind;
        // A 100 ms reboot keeps the wait for the return to the running application, at the end,
        // short.
        o.probe->rebootMs = 100;
        TSimDevice& dev = host.addProbe("swl", o);
        HostPort port(dev.portPath());
        port.readFor(100);
        port.sendHex("02 30 30 03");
        port.readUntil(hex("06"), 500);
        port.readFor(50);
        port.sendHex("02 48 48 03");
        const Bytes acks = port.readFor(400);
        // Entering the loader gives two ACK bytes from the secure kind and one from the legacy
        // kind.
        EXPECT_EQ(acks, kind == TLoaderKind::Secure ? hex("06 06") : hex("06"));
        EXPECT_EQ(dev.state(), TSimState::Loader);
        struct Step {
            const char* send;
            const char* reply;
        } steps[] = {
            {"57 03 00 30 00 00 12 34 D0", "15"}, // not erased yet
            {"45 01 00 80 C6", "06"},
            {"57 03 00 30 00 00 12 34 D1", "15"}, // bad checksum
            {"57 03 00 30 00 00 12 34 D0", "06"},
            {"58 01 00 00 59", "06"},
        };
        for (const Step& s : steps) {
            port.sendHex(s.send);
            EXPECT_EQ(port.readUntil(hex(s.reply), 1000), hex(s.reply)) << s.send;
        }
        const TLoaderRecord rec = dev.loaderRecord();
        // Only accepted steps are recorded: one erased sector and one single-word write. Refused
        // writes leave no entry.
        EXPECT_EQ(rec.erasedSectors, std::vector<int>{128});
        ASSERT_EQ(rec.writes.size(), 1u);
        EXPECT_EQ(rec.writes[0].address, 0x300000u);
        EXPECT_EQ(rec.writes[0].words, std::vector<uint16_t>{0x1234});
        EXPECT_TRUE(rec.exited);
        // Reboots to its power-on state: the running application.
        EXPECT_TRUE(dev.log().waitFor(
            [](const TSimRecord& r) { return r.decoded == "monitor -> running"; }, 2s));
    }
}
