// pyrolog-cli against stand-in multiplexers: monitoring the probes behind them, finding them by
// their announcements, and reading their version banner.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cliRun.h"
#include "data/DataBuffer.h"
#include "data/recording.h"
#include "sim/simMux.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

using test::runCli;
using test::TRun;

uint16_t freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

struct MuxCommand : ::testing::Test {
    test::TempDir home;
    sim::TSimHost host;
    std::unique_ptr<sim::TSimMux> mux;
    uint16_t discovery = freeUdpPort();

    void SetUp() override {
        sim::TSimMuxOptions o;
        o.probes = {"swl", "swl", "swl"};
        o.constantTemps = {700, 900, 1100};
        o.discoveryPort = discovery;
        o.announceMs = 200;
        o.flavorLetter = 'i';
        mux = std::make_unique<sim::TSimMux>(host, o);
        std::ofstream ini(home.file("prb.ini"));
        ini << "[Global]\nMuxPort=" << mux->port() << "\nMuxConsolePort=" << mux->consolePort()
            << "\nMuxDiscoveryPort=" << discovery << "\n[DefaultMuxes]\n"
            << mux->mac() << "=" << mux->address() << "\n";
    }
    void TearDown() override { mux.reset(); }
};

TEST_F(MuxCommand, MonitorShowsTheReadingsOfTheProbesBehindTheMultiplexer) {
    // No PORT: the multiplexer remembered with its address, every port of it.
    const TRun run = runCli({"monitor", "--seconds", "6", "--format", "csv"}, home.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    std::map<std::string, std::vector<double>> temps;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string port, time, temp;
        std::getline(cells, port, ',');
        std::getline(cells, time, ',');
        std::getline(cells, temp, ',');
        temps[port].push_back(std::stod(temp));
    }
    ASSERT_EQ(temps.size(), 3u) << run.out;
    const std::pair<const char*, double> expected[] = {
        {"COM0", 700}, {"COM1", 900}, {"COM2", 1100}};
    for (const auto& [port, t] : expected) {
        ASSERT_FALSE(temps[port].empty()) << port;
        EXPECT_NEAR(temps[port].back(), t, 3) << port;
    }
}

TEST_F(MuxCommand, DiscoverListsTheAnnouncingMultiplexerAndVersionItsBanner) {
    TRun run = runCli({"mux", "discover", "--seconds", "1"}, home.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(mux->address() + "\t" + mux->mac() + "\t-\tindustrial\t3 ports"),
              std::string::npos)
        << run.out;
    run = runCli({"mux", "version", QString::fromStdString(mux->address())}, home.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("ZRM8-x multiplexer\nFirmware 2.14 (build 0412)\n", 0), 0u) << run.out;
    // Nobody there: a clear message and a failing exit status.
    run = runCli({"mux", "version", "127.0.0.99", "--seconds", "1"}, home.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("No banner from the console of the mux at 127.0.0.99"),
              std::string::npos);
}

// record --mux: the chosen probes behind the multiplexer are recorded with the values their
// stand-ins send, and the header carries the multiplexer's configuration.
TEST_F(MuxCommand, RecordSavesTheChosenProbesBehindTheMultiplexer) {
    const std::string base = home.file("mux run");
    const TRun run = runCli({"record", "--mux", QString::fromStdString(mux->address()), "COM0",
                             "COM2", "--seconds", "2", "--out", QString::fromStdString(base)},
                            home.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const data::OpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 2u) << run.out;
    const double expected[] = {700, 1100};
    for (size_t i = 0; i < 2; ++i) {
        data::TDiskDataBuffer& b = *opened.channels[i].buffer;
        ASSERT_GT(b.StoredCount(), 10u) << i;
        core::TDataPointV3 last{};
        b.GetPoint(int64_t(b.StoredCount()) - 1, last);
        EXPECT_NEAR(last.TemperatureValue, expected[i], 3) << i;
    }
    std::ifstream header(base + ".dat");
    std::stringstream text;
    text << header.rdbuf();
    EXPECT_NE(text.str().find("muxCfg_PRODUCT=ZRM8 MUX"), std::string::npos) << text.str();
    // The banner heads it, as in the window's recordings, and the statistics cover the run.
    EXPECT_NE(text.str().find("muxHeader1=ZRM8-x multiplexer"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("muxHeader2=Firmware 2.14 (build 0412)"), std::string::npos);
    EXPECT_EQ(text.str().find("1970-01-01"), std::string::npos) << text.str();
    // A multiplexer that is not there: nothing recorded, and it is named.
    const TRun none = runCli({"record", "--mux", "127.0.0.98", "--seconds", "1", "--out",
                              QString::fromStdString(home.file("none"))},
                             home.str());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("Cannot connect to the mux at 127.0.0.98"), std::string::npos)
        << none.err;
}

void interrupt(test::ChildProcess& p) {
    ::kill(pid_t(p.processId()), SIGINT);
}

// Ctrl+C ends every mux command at once; the console ends when the multiplexer closes it, though
// the user's input is still open.
TEST_F(MuxCommand, InterruptedOrClosedCommandsEndAtOnce) {
    const QString address = QString::fromStdString(mux->address());
    const std::vector<QStringList> commands = {
        {"mux", "discover", "--seconds", "30"},
        {"mux", "console", address},
    };
    for (const QStringList& args : commands) {
        test::ChildProcess cli;
        test::startCli(cli, args, home.str());
        ASSERT_TRUE(cli.waitForStarted());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto sent = std::chrono::steady_clock::now();
        interrupt(cli);
        EXPECT_TRUE(cli.waitForFinished(5000)) << args.join(" ").toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3))
            << args.join(" ").toStdString();
    }

    test::ChildProcess cli;
    test::startCli(cli, {"mux", "console", address}, home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(cli, out, "Firmware 2.14")) << out;
    cli.write("close\n"); // the console closes; standard input stays open
    EXPECT_TRUE(cli.waitForFinished(5000));
    EXPECT_EQ(cli.exitCode(), 0);
}

// Announcements of multiplexers that never answer: every one is asked at once, and the whole
// discovery keeps to its time.
TEST_F(MuxCommand, DiscoverAsksEveryMultiplexerAtOnce) {
    test::ChildProcess cli;
    const auto started = std::chrono::steady_clock::now();
    test::startCli(cli, {"mux", "discover", "--seconds", "3"}, home.str());
    ASSERT_TRUE(cli.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(discovery);
    for (uint8_t i = 0; i < 40; ++i) {
        const uint8_t forged[6] = {0x00, 0x50, 0xC2, 0xEE, 0x00, i};
        sendto(fd, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
    ASSERT_TRUE(cli.waitForFinished(30000));
    const std::string out = cli.readAllStandardOutput().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_NE(out.find(mux->address() + "\t" + mux->mac() + "\t-\tindustrial\t3 ports"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("00-50-C2-EE-00-27"), std::string::npos) << out;
    EXPECT_NE(out.find("ports unknown (no answer)"), std::string::npos) << out;
}

// A connection lost near the end of a recording is said, and the exit status says the
// recording is not whole.
TEST_F(MuxCommand, RecordSaysWhenTheMultiplexerConnectionIsLost) {
    test::ChildProcess cli;
    test::startCli(cli,
                   {"record", "--mux", QString::fromStdString(mux->address()), "--seconds", "3",
                    "--out", QString::fromStdString(home.file("cut"))},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(cli, out, "# COM2")) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    mux->inject(sim::TMuxFault::Drop, 1);
    ASSERT_TRUE(cli.waitForFinished(60000));
    const std::string err = cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.exitCode(), 4) << err;
    EXPECT_NE(err.find("Lost the connection to the mux at " + mux->address()), std::string::npos)
        << err;
}

// monitor takes its options in any order; a multiplexer that reports no probe ports is named.
TEST(MuxMonitor, SecondsAfterTheAddressAndAMultiplexerWithoutPorts) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimMuxOptions o;
    o.probes = {"swl"};
    sim::TSimMux one(host, o);
    o.address = "127.0.0.3";
    o.port = one.port(); // the multiplexers of a network share their ports
    o.consolePort = one.consolePort();
    o.numChan = 0;
    sim::TSimMux none(host, o);
    std::ofstream(home.file("prb.ini"))
        << "[Global]\nMuxPort=" << one.port() << "\nMuxConsolePort=" << one.consolePort() << "\n";
    const auto started = std::chrono::steady_clock::now();
    TRun run = runCli({"monitor", "--mux", QString::fromStdString(one.address()), "--seconds", "5",
                       "--format", "csv"},
                      home.str());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("COM0,"), std::string::npos) << run.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));

    run = runCli({"monitor", "--mux", QString::fromStdString(none.address()), "--seconds", "1"},
                 home.str());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("reports no probe ports (NUM_CHAN=0)"), std::string::npos) << run.err;
}

// A console of our own on loopback that plays a script to the first client, then hangs up.
class ScriptedConsole {
public:
    explicit ScriptedConsole(std::function<void(int fd)> script) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 1);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this, script = std::move(script)] {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            close(fd);
        });
    }
    ~ScriptedConsole() {
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
    }
    uint16_t port = 0;

private:
    int m_listen = -1;
    std::thread m_thread;
};

void sendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// A console line without CR is printed once, its continuations after it, and a console that
// never sends CR is cut into bounded lines: the output grows with the input, not with its square.
// Terminal escape sequences and control characters of the console reach the terminal escaped, in
// mux console and mux version alike.
TEST(MuxConsole, PrintsWhatIsNewOfALineEscapedAndBounded) {
    constexpr size_t kChunk = 2048, kChunks = 128;
    ScriptedConsole console([](int fd) {
        sendAll(fd, "\x1b[2JFirmware 2.14\r\nPrompt> ");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sendAll(fd, "tail\x07");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (size_t i = 0; i < kChunks; ++i) {
            sendAll(fd, std::string(kChunk, char('a' + i % 26)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sendAll(fd, "\r\nend\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    test::TempDir home;
    std::ofstream(home.file("prb.ini")) << "[Global]\nMuxConsolePort=" << console.port << "\n";
    test::ChildProcess cli;
    test::startCli(cli, {"mux", "console", "127.0.0.1"}, home.str());
    ASSERT_TRUE(cli.waitForFinished(30000));
    const std::string out = cli.readAllStandardOutput().toStdString();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.rfind("\\x1B[2JFirmware 2.14\nPrompt> tail\\x07", 0), 0u) << out.substr(0, 200);
    EXPECT_NE(out.find("\nend\n"), std::string::npos);
    EXPECT_LT(out.size(), kChunk * kChunks + kChunk * kChunks / 1000 + 200);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 1100u);

    ScriptedConsole banner([](int fd) {
        sendAll(fd, "\x1b]0;owned\x07ZRM8-x\r\nBuild 7\x1b[31m\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    std::ofstream(home.file("prb.ini")) << "[Global]\nMuxConsolePort=" << banner.port << "\n";
    const TRun run = runCli({"mux", "version", "127.0.0.1", "--seconds", "1"}, home.str());
    EXPECT_EQ(run.out, "\\x1B]0;owned\\x07ZRM8-x\nBuild 7\\x1B[31m\n") << run.out;
}

} // namespace
