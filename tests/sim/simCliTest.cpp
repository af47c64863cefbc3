// pyrolog-sim as a process: three devices, each answering over its pseudo-terminal, read with the
// program's own packet handler; faults changed through the control socket.
#include "hostPort.h"
#include "probe/prbCommBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pyrolog;
using simtest::hex;

namespace {

// The handler needs an owner. This one reports no repeat marker and ignores readings, so only the
// callbacks below observe traffic.
struct Owner : probe::TPacketHandlerOwner {
    bool repeatMarkerActive() const override { return false; }
    void deliverReading() override {}
};

// Sends one framed command and returns the first monitor payload the program's handler decodes.
std::vector<uint8_t> ask(simtest::HostPort& port, const std::string& frame) {
    Owner owner;
    std::vector<uint8_t> payload;
    int appPackets = 0;
    probe::TPacketHandler handler(
        &owner, [](probe::TPacketParserBase&) {}, [&](probe::TPacketParserBase&) { ++appPackets; },
        [&](probe::TPacketParserBase& p) {
            // Only the first packet's bytes are kept, so a later packet in the same or a following
            // read cannot overwrite them.
            if (payload.empty()) payload.assign(p.buffer.get(), p.buffer.get() + p.packetLen);
        });
    port.sendHex(frame);
    // Reads for at most 50 rounds of 10 ms each. If no packet is decoded in that time, the result
    // is empty.
    for (int i = 0; i < 50 && payload.empty(); ++i) {
        const auto bytes = port.readFor(10);
        handler.ParseBytes(bytes.data(), bytes.size());
    }
    return payload;
}

std::string controlCommand(const std::string& path, const std::string& line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of overflowing it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connection";
    }
    const std::string msg = line + "\n";
    EXPECT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    std::string reply;
    char buf[256];
    ssize_t n;
    // Reads until the reply holds "ok\n" or "error", or the peer closes. A reply split across
    // reads is therefore joined before it is checked.
    while (reply.find("ok\n") == std::string::npos && reply.find("error") == std::string::npos &&
           (n = read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
}

} // namespace

TEST(SimCli, ThreeDevicesAnswerAndFaultsChangeAtRunTime) {
    char tmpl[] = "/tmp/pyrolog-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string ctl = dir + "/ctl", log = dir + "/log.jsonl", out = dir + "/out";
    // The third device is told to use dir/COM3, which the check on ports["c"] relies on. Standard
    // output goes to `out`, where the device names, their paths and "ready" are read back.
    const std::string cmd = std::string(PYROLOG_SIM_EXE) + " -d " + dir + " -c " + ctl + " -l " +
                            log + " swl,name=a mon23,name=b,state=monitor zrx@" + dir +
                            "/COM3,name=c > " + out;
    pid_t pid;
    // With "exec", the shell replaces itself with the program. The spawned pid is then the program
    // itself, so the later SIGTERM and waitpid reach it directly.
    const std::string execCmd = "exec " + cmd;
    const char* argv[] = {"sh", "-c", execCmd.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    std::map<std::string, std::string> ports;
    // Re-reads the whole output file every 10 ms, for up to 3 s. It takes "name path" pairs until
    // the lone token "ready" appears.
    for (int i = 0; i < 300 && !ports.count("ready"); ++i) {
        usleep(10000);
        std::ifstream f(out);
        std::string name, path;
        while (f >> name) {
            if (name == "ready")
                ports["ready"] = "";
            else if (f >> path)
                ports[name] = path;
        }
    }
    ASSERT_TRUE(ports.count("ready"));
    EXPECT_EQ(ports["c"], dir + "/COM3");

    simtest::HostPort a(ports["a"]), b(ports["b"]), c(ports["c"]);
    EXPECT_EQ(ask(a, "02 56 56 03"), hex("95 91 09 02 05 00"));
    EXPECT_EQ(ask(b, "02 56 56 03"), hex("85 23 41 42 31 32 2D 33 34 00 00 00"));
    EXPECT_EQ(ask(c, "02 56 56 03"), hex("ED DE 5A 52 58"));
    EXPECT_EQ(ask(c, "02 56 56 ED DE 4B 01 03"), hex("4B 4F 4B"));

    // Silences the next identify on device b only once. The first ask then gets nothing and the
    // second gets the usual reply.
    EXPECT_EQ(controlCommand(ctl, "fault b silence V 1"), "ok\n");
    EXPECT_TRUE(ask(b, "02 56 56 03").empty());
    EXPECT_EQ(ask(b, "02 56 56 03").at(0), 0x85);
    // An unknown device name gives an error line, not "ok".
    EXPECT_EQ(controlCommand(ctl, "fault nobody nak"), "error no device nobody\n");
    EXPECT_NE(controlCommand(ctl, "list").find("b " + ports["b"] + " monitor"), std::string::npos);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGTERM must lead to a normal exit with status 0, not a death by signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream jl(log);
    std::string line;
    int identifies = 0;
    while (std::getline(jl, line))
        identifies +=
            line.find("\"device\":\"b\",\"dir\":\"in\",\"kind\":\"command\",\"decoded\":\"V\"") !=
            std::string::npos;
    // Device b received identify at three points: the first ask, the silenced one and the one
    // after it. All three must be logged as inbound commands, so a silenced command is still
    // recorded.
    EXPECT_EQ(identifies, 3);
    std::filesystem::remove_all(dir);
}

TEST(SimCli, ABadDeviceDescriptionIsAUsageError) {
    for (const char* spec :
         {"swl,waveform=constant:abc", "swl,waveform=constant:", "swl,waveform=square",
          "swl,rate=fast", "swl,seed=-", "swl,latency=1e3", "swl,fault=nak:V:x"}) {
        SCOPED_TRACE(spec);
        // The spec is single-quoted so the shell passes it untouched. 2>&1 lets the error message
        // be read from the same pipe.
        const std::string cmd = std::string(PYROLOG_SIM_EXE) + " -d /tmp '" + spec + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        const int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << out;
        // Each malformed spec must exit with status 2 and print a message prefixed by the program
        // name. It must never get as far as printing "ready".
        EXPECT_EQ(WEXITSTATUS(status), 2) << out;
        EXPECT_NE(out.find("pyrolog-sim: "), std::string::npos) << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
    }
}
