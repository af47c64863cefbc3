// The multiplexer page of the port setup: entries from announcements, automatic ticking, expiry,
// order, names, and what OK stores.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/muxSetup.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "mux/muxDiscovery.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

struct MuxSetupTest : ::testing::Test {
    test::TempDir dir;
    core::TConfig cfg{dir.str()};
    uint32_t now = 100000;
    app::MuxSetup setup{cfg, [this] { return now; }};
};

TEST_F(MuxSetupTest, AnnouncedMultiplexerIsAddedRefreshedAndExpires) {
    setup.onAnnouncement("00-50-C2-0A-BC-01i", "10.1.2.3");
    ASSERT_EQ(setup.entries().size(), 1u);
    EXPECT_EQ(setup.entries()[0].text, "00-50-C2-0A-BC-01 at 10.1.2.3");
    EXPECT_EQ(setup.entries()[0].id.flavor, core::muxIndustrial);
    EXPECT_TRUE(setup.entries()[0].checked); // the first and only one
    EXPECT_EQ(setup.page(), app::SetupPage::Mux);
    EXPECT_TRUE(setup.use_mux);
    now += 2000;
    setup.onAnnouncement("00-50-C2-0A-BC-01i", "10.1.2.9"); // same MAC, new address
    ASSERT_EQ(setup.entries().size(), 1u);
    EXPECT_EQ(setup.entries()[0].id.ip, "10.1.2.9");
    now += 6000;
    setup.timerTick();
    EXPECT_EQ(setup.entries().size(), 1u);
    now += 1000;
    setup.timerTick();
    EXPECT_TRUE(setup.entries().empty());
    EXPECT_EQ(setup.page(), app::SetupPage::Serial);
    // A malformed datagram adds nothing but still means multiplexers are about.
    setup.use_mux = false;
    setup.onAnnouncement(std::nullopt, "10.1.2.3");
    EXPECT_TRUE(setup.entries().empty());
    EXPECT_TRUE(setup.use_mux);
}

// Announcements wait in a small set, one entry per multiplexer however often it is heard; the
// list takes at most kMaxListed network multiplexers, but one the settings name is listed (and
// ticked, or named) whatever came before it, and each batch redraws the list once.
TEST_F(MuxSetupTest, AFloodIsBoundedAndKeepsTheConfiguredMultiplexers) {
    cfg.writeString("DefaultMuxes", "00-50-C2-FF-FF-01", "");
    cfg.writeString("MuxNames", "00-50-C2-FF-FF-02", "Kiln");
    int redraws = 0;
    setup.onChanged = [&] { ++redraws; };
    auto mac = [](int n) {
        char text[18];
        std::snprintf(text, sizeof text, "02-00-00-00-%02X-%02X", (n >> 8) & 0xFF, n & 0xFF);
        return std::string(text);
    };
    mux::TAnnouncementBatch heard;
    EXPECT_TRUE(heard.add(mac(0), "10.0.0.1")) << "the first of a batch is handed over";
    EXPECT_FALSE(heard.add(mac(0), "10.0.0.2"));
    for (int n = 1; n < 5000; ++n)
        EXPECT_FALSE(heard.add(mac(n), "10.0.0.3"));
    EXPECT_FALSE(heard.add(std::nullopt, "10.0.0.4"));
    auto batch = heard.take();
    ASSERT_EQ(batch.heard.size(), mux::TAnnouncementBatch::kMaxPending);
    EXPECT_EQ(batch.heard[0], std::make_pair(mac(0), std::string("10.0.0.2")));
    EXPECT_TRUE(batch.malformed);
    EXPECT_TRUE(heard.take().heard.empty());

    setup.onAnnouncements(batch);
    for (int round = 1; round < 20; ++round) {
        for (int n = 0; n < 64; ++n)
            heard.add(mac(round * 64 + n), "10.0.1.1");
        setup.onAnnouncements(heard.take());
    }
    EXPECT_EQ(setup.entries().size(), app::MuxSetup::kMaxListed);
    EXPECT_EQ(redraws, 1) << "batches that list nothing new do not redraw";
    setup.onAnnouncement(mac(3), "10.9.9.9"); // a listed one is still refreshed
    EXPECT_EQ(redraws, 2);

    heard.add("00-50-C2-FF-FF-01i", "10.0.2.1");
    heard.add("00-50-C2-FF-FF-02", "10.0.2.2");
    setup.onAnnouncements(heard.take());
    ASSERT_EQ(setup.entries().size(), app::MuxSetup::kMaxListed + 2);
    int ticked = 0;
    for (const auto& e : setup.entries()) {
        ticked += e.checked;
        if (e.id.mac == "00-50-C2-FF-FF-01") {
            EXPECT_TRUE(e.checked);
            EXPECT_EQ(e.id.flavor, core::muxIndustrial);
        }
        if (e.id.mac == "00-50-C2-FF-FF-02") {
            EXPECT_EQ(e.text, "Kiln");
        }
        if (e.id.mac == mac(3)) {
            EXPECT_EQ(e.id.ip, "10.9.9.9");
        }
    }
    EXPECT_EQ(ticked, 1);
}

TEST_F(MuxSetupTest, RememberedMultiplexersAreTickedAgainAndOkStoresTheTicked) {
    cfg.writeString("DefaultMuxes", "00-00-00-00-00-02", "");
    cfg.writeString("MuxNames", "default", "00-00-00-00-00-03");
    cfg.writeString("MuxNames", "00-00-00-00-00-03", "Furnace");
    setup.onAnnouncement("00-00-00-00-00-01", "10.0.0.1");
    setup.onAnnouncement("00-00-00-00-00-02a", "10.0.0.2");
    setup.onAnnouncement("00-00-00-00-00-03", "10.0.0.3");
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& e : setup.entries())
        seen.emplace_back(e.text, e.checked);
    // Sorted by text as added; ticked from [DefaultMuxes], else the [MuxNames] default.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, bool>>{{"00-00-00-00-00-01 at 10.0.0.1", false},
                                                         {"00-00-00-00-00-02 at 10.0.0.2", true},
                                                         {"Furnace", true}}));
    setup.AddUSBMux("127.0.0.1");
    setup.AddUSBMux("127.0.0.1"); // only one USB entry
    ASSERT_EQ(setup.entries().size(), 4u);
    // The user orders and picks: USB first, then the furnace; the automatic ticking stops.
    setup.listClicked();
    size_t usb = 3;
    EXPECT_EQ(setup.entries()[usb].text, "USB Mux");
    while (usb > 0)
        usb = setup.moveUp(usb);
    setup.setChecked(0, true);
    setup.setChecked(2, false);
    setup.onAnnouncement("00-00-00-00-00-01", "10.0.0.1");
    EXPECT_FALSE(setup.entries()[1].checked);
    ASSERT_EQ(setup.acceptMux(""), "");
    ASSERT_EQ(setup.selected_muxes.size(), 2u);
    EXPECT_EQ(setup.selected_muxes[0].flavor, core::muxUSB);
    EXPECT_EQ(setup.selected_muxes[1].name, "Furnace");
    EXPECT_TRUE(core::globals().muxMode);
    // Each with its address: the next start connects to them.
    EXPECT_EQ(cfg.ReadSectionValues("DefaultMuxes"),
              (std::vector<std::string>{"USB Mux=127.0.0.1", "00-00-00-00-00-03=10.0.0.3"}));
    const auto atStart = mux::startupConnectionList(cfg);
    ASSERT_EQ(atStart.size(), 2u);
    EXPECT_EQ(atStart[0].flavor, core::muxUSB);
    EXPECT_EQ(atStart[1].addr, "10.0.0.3");
    EXPECT_EQ(atStart[1].flavor, core::muxIndustrial) << "[Global] muxIndustrial defaults to 1";
    EXPECT_FALSE(cfg.ValueExists("MuxNames", "default"));
    // The connection list follows the order; the 10-port kind gets 10 channels.
    const auto list = app::connectionList(setup.selected_muxes, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].addr, "127.0.0.1");
    EXPECT_EQ(list[1].channels, 8);
    app::TMuxID velmark{"10.0.0.2", "00-00-00-00-00-02", "", 0, core::muxVelmark};
    EXPECT_EQ(app::connectionList({velmark}, false)[0].channels, 10);
    EXPECT_EQ(app::connectionList({velmark}, true)[0].channels, 1);
}

TEST_F(MuxSetupTest, NothingTickedOrATypedAddress) {
    cfg.writeString("DefaultMuxes", "00-00-00-00-00-09", "");
    setup.onAnnouncement("00-00-00-00-00-01", "10.0.0.1");
    setup.onAnnouncement("00-00-00-00-00-02", "10.0.0.2");
    setup.setChecked(0, false);
    setup.setChecked(1, false);
    EXPECT_EQ(setup.acceptMux(""), "Please select a Mux.");
    // A typed address is exactly what is chosen; the remembered choice stays.
    ASSERT_EQ(setup.acceptMux("192.168.7.7"), "");
    ASSERT_EQ(setup.selected_muxes.size(), 1u);
    EXPECT_EQ(setup.selected_muxes[0].ip, "192.168.7.7");
    EXPECT_EQ(setup.selected_muxes[0].name, "Manual");
    EXPECT_EQ(setup.selected_muxes[0].flavor, core::muxEther);
    EXPECT_EQ(cfg.ReadSectionValues("DefaultMuxes"),
              (std::vector<std::string>{"00-00-00-00-00-09="}));
}

TEST_F(MuxSetupTest, DeviceNameIsStoredUnderTheMac) {
    setup.onAnnouncement("00-00-00-00-00-01", "10.0.0.1");
    setup.setName(0, "Kiln 2");
    EXPECT_EQ(setup.entries()[0].text, "Kiln 2");
    EXPECT_EQ(cfg.readString("MuxNames", "00-00-00-00-00-01", ""), "Kiln 2");
}

TEST(MuxSetupReport, AddressesOffTheLocalSubnetsAreMarked) {
    const app::InterfaceList ifs{{"192.168.1.20", "255.255.255.0"}, {"127.0.0.1", "255.0.0.0"}};
    const std::string r = app::unconnectedMuxReport({"192.168.1.50", "10.0.0.7"}, ifs);
    EXPECT_EQ(r, "Pyrolog could not connect to mux(es) at the following address(es):\n\r\n\r"
                 "192.168.1.50\n\r10.0.0.7 *\n\r\n\rPlease contact Halvorn or your network "
                 "administrator for assistance.\n\r\n\rAddresses marked with an asterisk (*) are "
                 "not on the same subnet as this computer.");
    EXPECT_EQ(app::unconnectedMuxReport({"127.0.0.5"}, ifs).find('*'), std::string::npos);
}

} // namespace
