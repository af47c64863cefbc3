// The program told to end by the system (SIGTERM: a logout, a service stop): it ends within
// seconds whatever it shows, without a question, and keeps the readings of a run that was not
// saved where its next start (or pyrolog-cli recover) finds them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/dataPoint.h"
#include "data/scratchRecovery.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

extern char** environ;

#ifdef PYROLOG_BIN
using namespace pyrolog;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The program in a process of its own, started with fork and exec rather than QProcess: Qt starts
// a child with a clone that shares this process's memory, after which the race check no longer
// sees the locks of the thread that started it.
class Program {
public:
    Program(const test::TempDir& home, const std::vector<std::string>& args) {
        std::vector<std::string> env = {"PYROLOG_HOME=" + home.str(), "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PYROLOG_HOME=", 0) != 0 &&
                std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.emplace_back(*e);
        std::vector<std::string> argv = {PYROLOG_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        for (auto& s : env)
            e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execve(PYROLOG_BIN, a.data(), e.data());
            _exit(127);
        }
    }
    ~Program() {
        if (!ended()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    long pid() const { return long(m_pid); }
    bool ended() {
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    // True when the program ended within `limit`.
    bool waitForEnd(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return ended();
    }
    // Milliseconds from the end request to the program's end; -1 when it did not end in 20 s.
    long endAndTime() {
        const auto start = std::chrono::steady_clock::now();
        ::kill(m_pid, SIGTERM);
        if (!waitForEnd(20s)) return -1;
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
    }
    // The exit status, or -1 when it ended by a signal.
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

} // namespace

TEST(Termination, ARunEndsWithoutAQuestionAndItsReadingsAreKept) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDeviceOptions o;
    o.probe = sim::probeProfile("swl");
    o.probe->params.userRate = 100;
    const std::string port = host.addProbe("swl", o).portPath();
    // Every question that could stop an end is on; the probe is connected at start-up.
    home.write("prb.ini", "[Ports]\nCOM1=Active\n[PortDevices]\nCOM1=" + port +
                              "\n[Main]\nAskUnits=0\nWarnOnReboot=0\nconfirmStopProbe=1\n"
                              "confirmDataSave=1\nDontAskAboutRateChange=1\nStartupPortSetup=0\n");
    Program program(home, {"--start"});
    const std::string scratch = home.file("Probe 1 data." + std::to_string(program.pid()) + ".bin");
    auto recorded = [&] {
        std::error_code ec;
        const auto size = fs::file_size(scratch, ec);
        return ec ? 0 : size / sizeof(core::TDataPointV3);
    };
    for (int i = 0; i < 600 && recorded() < 100 && !program.ended(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(recorded(), 100u);

    const long took = program.endAndTime();
    ASSERT_GE(took, 0) << "still running";
    EXPECT_LT(took, 10000);
    EXPECT_EQ(program.exitCode(), 0);
    const auto runs = data::leftRuns(home.str());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].pid, program.pid());
    EXPECT_FALSE(runs[0].started.empty());
    ASSERT_EQ(runs[0].channels.size(), 1u);
    EXPECT_EQ(runs[0].channels[0].port, "COM1");
    EXPECT_FALSE(runs[0].channels[0].description.empty());
    EXPECT_GE(runs[0].channels[0].records, 100u);
}

TEST(Termination, AViewerWithItsLoadWarningOpenEnds) {
    test::TempDir home, dir;
    std::string records;
    for (uint32_t i = 0; i < 5; ++i) {
        core::TDataPointV3 p{};
        p.TimeStamp = i * 100;
        p.TemperatureValue = 1000.0f + float(i);
        records.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    dir.write("cut.dat", "[global]\ndataVersion=3\nmsPerPoint=100\n[file 0]\nname=cut 0.bin\n"
                         "size=100\nhead=5\ncount=5\n");
    dir.write("cut 0.bin", records.substr(0, sizeof(core::TDataPointV3) * 3 + 10));
    Program viewer(home, {dir.file("cut.dat")});
    EXPECT_FALSE(viewer.waitForEnd(3s)) << "the warning waits for its OK";
    const long took = viewer.endAndTime();
    ASSERT_GE(took, 0) << "still running";
    EXPECT_LT(took, 5000);
    EXPECT_EQ(viewer.exitCode(), 0);
}
#endif
