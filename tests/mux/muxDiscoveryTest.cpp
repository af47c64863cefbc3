// Announcements, the local USB multiplexer server and the console, against the stand-in.
#include "muxSimFixture.h"

#include "mux/muxDiscovery.h"
#include "mux/telnetThread.h"
#include "platform/namedSemaphore.h"

using namespace muxtest;
using namespace pyrolog;

namespace {

// Six bytes become dash-separated uppercase hex; a seventh byte is appended as a letter; an eighth
// drops the letter; fewer than six yield no text.
TEST(MuxDiscoveryText, DatagramShapes) {
    using B = std::vector<uint8_t>;
    const std::pair<B, std::optional<std::string>> cases[] = {
        {{0x00, 0x50, 0xC2, 0x0A, 0xBC, 0x01}, "00-50-C2-0A-BC-01"},
        {{0x00, 0x50, 0xC2, 0x0A, 0xBC, 0x01, 'i'}, "00-50-C2-0A-BC-01i"},
        {{0x00, 0x50, 0xC2, 0x0A, 0xBC, 0x01, 'a', 'x'}, "00-50-C2-0A-BC-01"}, // 8 bytes: no letter
        {{0x00, 0x50, 0xC2, 0x0A, 0xBC}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [d, text] : cases)
        EXPECT_EQ(mux::discoveryText(d), text) << d.size();
}

// Announcements come in on the listener's thread, so items is guarded by m and the test reads it
// under the same lock.
struct TSeen {
    std::mutex m;
    std::vector<std::pair<std::optional<std::string>, std::string>> items;
    mux::TMuxDiscovery::Handler handler() {
        return [this](const std::optional<std::string>& t, const std::string& s) {
            std::lock_guard g(m);
            items.emplace_back(t, s);
        };
    }
    size_t count() {
        std::lock_guard g(m);
        return items.size();
    }
};

TEST_F(MuxSimTest, AnnouncementsArriveFromEachMultiplexersAddress) {
    TSeen seen;
    // Port 0 binds a free port, which both multiplexers are told to announce to.
    mux::TMuxDiscovery listener(0, seen.handler());
    sim::TSimMuxOptions o;
    o.probes = {};
    o.discoveryPort = listener.port();
    o.announceMs = 100;
    o.flavorLetter = 'i';
    auto& first = addMux(o);
    o.flavorLetter = 0;
    auto& second = addMux(o);
    // Each announcement must arrive with its sender's address, the first one's text carrying the
    // letter i and the second's none.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(seen.m);
        bool a = false, b = false;
        for (const auto& [t, s] : seen.items) {
            a = a || (s == first.address() && t == first.mac() + "i");
            b = b || (s == second.address() && t == second.mac());
        }
        return a && b;
    }));
    // A malformed announcement reaches the handler without text; nothing breaks.
    second.inject(sim::TMuxFault::BadDatagram, 4);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(seen.m);
        return std::any_of(seen.items.begin(), seen.items.end(),
                           [](const auto& i) { return !i.first; });
    }));
}

TEST_F(MuxSimTest, UsbServerAnswersAndHoldsItsSemaphore) {
    // The process id keeps the name apart from other test runs.
    const std::string sem = "MUX_SERVER_test" + std::to_string(getpid());
    // The semaphore exists only while the USB server lives.
    EXPECT_FALSE(platform::namedSemaphoreExists(sem));
    sim::TSimMuxOptions o;
    o.usb = true;
    o.address = "127.0.0.1";
    o.semaphore = sem;
    o.probes = {""};
    auto usb = std::make_unique<sim::TSimMux>(host, o);
    mux::TMuxEndpoints e;
    e.muxPort = usb->port();
    e.usbAddress = "127.0.0.1";
    EXPECT_TRUE(mux::usbMuxServerAnswers(e));
    EXPECT_TRUE(platform::namedSemaphoreExists(sem));
    // A connection to the server is the USB multiplexer.
    std::vector<mux::TSocketInfo> list{{"127.0.0.1", 8, core::muxUSB}};
    bool usbSeen = false;
    mux::TMuxNotices n;
    n.connected = [&](const mux::TConnectData& d) { usbSeen = d.usb && d.connected; };
    {
        // The set is destroyed inside this scope, so its connection closes before the server goes.
        mux::TMultiMuxSocket set(list, nullptr, n, e);
        EXPECT_TRUE(usbSeen);
        EXPECT_EQ(set.GetMuxString(), "USB mux");
    }
    usb.reset();
    // Destroying the server removes its semaphore, and it stops answering.
    EXPECT_FALSE(platform::namedSemaphoreExists(sem));
    EXPECT_FALSE(mux::usbMuxServerAnswers(e));
}

struct TRecordingSink : mux::TTelnetSink {
    std::vector<std::string> lines;
    std::string get_last_line() override { return lines.empty() ? "" : lines.back(); }
    void add_line(const std::string& l) override { lines.push_back(l); }
};

TEST(MuxConsoleLines, SplitsReadsAndShowsALineSplitAcrossReads) {
    TRecordingSink sink;
    bool partial = false;
    // CRLF ends a line; the unfinished tail thr is shown at once as a line of its own and partial
    // is set.
    mux::splitConsoleRead("one\r\ntwo\r\nthr", sink, partial);
    EXPECT_TRUE(partial);
    // The next read completes it, so three is added as a full line while thr stays in the list.
    mux::splitConsoleRead("ee\r\nfour\r\n", sink, partial);
    EXPECT_FALSE(partial);
    // A bare LF ends nothing, so five and six run together into one line.
    mux::splitConsoleRead("five\n\nsix", sink, partial); // LF only: lines run together
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{"one", "two", "thr", "three", "four", "fivesix"}));
}

TEST_F(MuxSimTest, VersionQueryKeepsTenBannerLinesAndTheHeaderFive) {
    sim::TSimMuxOptions o;
    o.probes = {};
    o.banner.clear();
    for (int i = 1; i <= 12; ++i)
        o.banner.push_back("banner line " + std::to_string(i));
    auto& m = addMux(o);
    mux::TMuxHeaderLines lines;
    mux::TGetVersionThread query(m.address(), m.consolePort(), lines);
    ASSERT_TRUE(query.waitFor(5000));
    // Of twelve banner lines only the first ten are kept, and the first five of those are the
    // header.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.lines().back(), "banner line 10");
    EXPECT_EQ(lines.headerLines(),
              (std::vector<std::string>{"banner line 1", "banner line 2", "banner line 3",
                                        "banner line 4", "banner line 5"}));
}

TEST_F(MuxSimTest, ConsoleRoundTrip) {
    sim::TSimMuxOptions o;
    o.probes = {};
    auto& m = addMux(o);
    // Lines arrive on the console thread, so every access to the sink goes through mu.
    struct TSink : TRecordingSink {
        std::mutex mu;
        std::string get_last_line() override {
            std::lock_guard g(mu);
            return TRecordingSink::get_last_line();
        }
        void add_line(const std::string& l) override {
            std::lock_guard g(mu);
            TRecordingSink::add_line(l);
        }
        bool has(const std::string& l) {
            std::lock_guard g(mu);
            return std::find(lines.begin(), lines.end(), l) != lines.end();
        }
    } sink;
    mux::TTelnetThread console(m.address(), m.consolePort(), sink);
    console.Start();
    // The console must show the ready prompt before commands are sent.
    ASSERT_TRUE(eventually([&] { return sink.has("Ready"); }));
    ASSERT_TRUE(console.sendText("ver\r"));
    EXPECT_TRUE(eventually(
        [&] { return sink.has("Firmware 2.14 (build 0412)") && sink.lines.size() > 5; }));
    ASSERT_TRUE(console.sendText("status\r"));
    EXPECT_TRUE(eventually([&] { return sink.has("OK status"); }));
    // The multiplexer's own log confirms the command arrived as status.
    EXPECT_TRUE(m.log().waitFor(
        [](const sim::TSimRecord& r) { return r.kind == "console" && r.decoded == "status"; }, 2s));
}

} // namespace
