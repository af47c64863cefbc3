// Faults injected into a stand-in probe, at start and at run time.
#include "hostPort.h"
#include "sim/simHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace pyrolog::sim;
using namespace std::chrono_literals;
using simtest::hex;
using simtest::HostPort;

namespace {

// Starts the probe in Monitor state so it answers commands at once. Faults given here apply from
// power-on.
TSimDeviceOptions monitorProbe(std::vector<TFault> faults = {}) {
    TSimDeviceOptions o;
    o.probe = probeProfile("swl");
    o.probe->powerOnState = TSimState::Monitor;
    o.faults = std::move(faults);
    return o;
}

const char* IDENT = "02 56 56 03";
const char* REPLY = "02 85 91 41 42 31 32 2D 33 34 00 00 00 03";

} // namespace

TEST(SimFault, ReplyFaultsApplyToTheirCommandAndCount) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl", monitorProbe({{TFaultKind::Silence, 'V', 1}}));
    HostPort port(dev.portPath());
    port.sendHex(IDENT);
    // The Silence fault covers one 'V' command, so the first identify goes unanswered and the
    // second gets REPLY.
    EXPECT_TRUE(port.readFor(150).empty()); // first identify unanswered
    port.sendHex(IDENT);
    EXPECT_EQ(port.readUntil(hex(REPLY), 500), hex(REPLY));

    dev.setFault({TFaultKind::Nak, 'P', 2});
    // A Nak fault with count 2 gives two NAK bytes (0x15) for the first two 'P' commands. The
    // third gets the real reply.
    for (const char* want : {"15", "15", "02 80 FF FF 03"}) {
        port.sendHex("02 50 50 03");
        EXPECT_EQ(port.readUntil(hex(want), 500), hex(want));
    }
    dev.setFault({TFaultKind::Late, 'V', 1, 80});
    const auto t0 = std::chrono::steady_clock::now();
    port.sendHex(IDENT);
    EXPECT_EQ(port.readUntil(hex(REPLY), 1000), hex(REPLY));
    // The Late fault holds one reply back by its parameter of 80 ms, so the round trip must take
    // at least that long.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms);

    dev.setFault({TFaultKind::EepromReadError, 'R', 1, 0});
    port.sendHex("02 52 01 00 00 08 5B 03");
    // With parameter 0 the read reply comes back one byte short; it matches the line-426 reply
    // minus F4. With parameter 1, the next read is answered with nothing at all.
    EXPECT_EQ(port.readUntil(hex("03"), 500), hex("02 00 08 00 A2 FF 00 00 03")); // 7 bytes
    dev.setFault({TFaultKind::EepromReadError, 'R', 1, 1});
    port.sendHex("02 52 01 00 00 08 5B 03");
    EXPECT_TRUE(port.readFor(150).empty());
    port.sendHex("02 52 01 00 00 08 5B 03");
    EXPECT_EQ(port.readUntil(hex("F4 03"), 500), hex("02 00 08 00 A2 FF 00 00 F4 03"));
    // rfind at position 0 is a prefix test. Exactly two log records may carry a verdict starting
    // with "fault".
    EXPECT_EQ(dev.log().count([](const TSimRecord& r) { return r.verdict.rfind("fault", 0) == 0; }),
              2u);
}

TEST(SimFault, GarbageAndStreamStop) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl");
    HostPort port(dev.portPath());
    // A probe not forced into Monitor sends data without being asked. This read, and the one after
    // StreamStop, only drain bytes already on the way.
    port.readFor(200);
    dev.setFault({TFaultKind::StreamStop});
    port.readFor(100);
    EXPECT_TRUE(port.readFor(400).empty());
    port.sendHex(IDENT); // still answers commands
    EXPECT_TRUE(simtest::contains(port.readUntil(hex("02 95"), 500), hex("02 95")));
    dev.clearFaults();
    // Garbage with count -1 stays active. Over 400 ms the bytes must split into at least nine
    // single bytes that are not ack, nak or repeat.
    dev.setFault({TFaultKind::Garbage, 0, -1, 3});
    const Bytes got = port.readFor(400);
    size_t noise = 0;
    for (const auto& u : simtest::splitUnits(got))
        noise += u.kind == simtest::Unit::Other;
    EXPECT_GE(noise, 9u);
}

TEST(SimFault, DroppedLinkComesBackAtTheSamePath) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl", monitorProbe());
    const auto before = std::filesystem::read_symlink(dev.portPath());
    HostPort port(dev.portPath());
    dev.setFault({TFaultKind::DropLink, 0, 1, 300});
    // While the link is dropped the path is gone, and the descriptor opened before it reads
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(dev.portPath()));
    uint8_t b;
    EXPECT_LE(::read(port.fd(), &b, 1), 0); // the program's port is dead
    // Waits 400 ms, longer than the fault's 300 ms parameter, so the path is back as a symlink and
    // a fresh open works.
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(std::filesystem::is_symlink(dev.portPath()));
    HostPort again(dev.portPath());
    ASSERT_TRUE(again.ok());
    again.sendHex(IDENT);
    EXPECT_EQ(again.readUntil(hex(REPLY), 500), hex(REPLY));
    (void)before;
}

TEST(SimFault, PowerCycleAndWrongBaud) {
    TSimHost host;
    TSimDevice& dev = host.addProbe("swl", monitorProbe());
    HostPort port(dev.portPath());
    dev.setFault({TFaultKind::PowerCycle, 0, 1, 200});
    // Right after the power cycle the device is in Boot and ignores identify. After 200 ms it is
    // back in Monitor.
    EXPECT_EQ(dev.state(), TSimState::Boot);
    port.sendHex(IDENT);
    EXPECT_TRUE(port.readFor(100).empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(dev.state(), TSimState::Monitor);

    dev.setFault({TFaultKind::WrongBaud, 0, -1, 57600});
    port.sendHex(IDENT);
    // At the fault's rate of 57600 the device does not answer at the host's 115200. Once the host
    // switches rate, the same identify gets REPLY.
    EXPECT_TRUE(port.readFor(100).empty());
    port.setBaud(57600);
    port.sendHex(IDENT);
    EXPECT_EQ(port.readUntil(hex(REPLY), 500), hex(REPLY));
}

TEST(SimFault, ModbusProbeIsFoundByTheBaudScan) {
    TSimHost host;
    TSimDeviceOptions o;
    o.probe = probeProfile("swl");
    o.probe->powerOnState = TSimState::Modbus;
    o.probe->params.baudCode = 10; // 19200
    TSimDevice& dev = host.addProbe("swl", o);
    HostPort port(dev.portPath());
    // In Modbus state the device listens only at its stored rate. The exit frame is tried at 9600
    // first, which is unheard, and then at 19200, which is acknowledged with 06.
    port.sendHex(IDENT); // not heard at 115200
    EXPECT_TRUE(port.readFor(80).empty());
    const char* exitFrame = "00 06 80 00 70 00 84 1B";
    port.setBaud(9600);
    port.sendHex(exitFrame);
    EXPECT_TRUE(port.readFor(80).empty());
    port.setBaud(19200);
    port.sendHex(exitFrame);
    EXPECT_EQ(port.readUntil(hex("06"), 200), hex("06"));
    port.setBaud(115200);
    port.sendHex(IDENT);
    EXPECT_EQ(port.readUntil(hex(REPLY), 500), hex(REPLY));
    // After the exit frame, identify at 115200 works and the device reports Monitor.
    EXPECT_EQ(dev.state(), TSimState::Monitor);
}
