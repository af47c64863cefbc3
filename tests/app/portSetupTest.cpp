// The serial page's COM list and the [Ports] it stores.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/portSetup.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

TEST(PortSetup, ListsConfiguredListedAndStandInPortsUnderStableNames) {
    test::TempDir dir;
    dir.write("tty-standin", "");
    std::filesystem::create_symlink(dir.file("tty-standin"), dir.path() / "probe-link");
    {
        core::TConfig cfg(dir.str());
        cfg.AddPort("COM3"); // unplugged: no device at all
        cfg.setPortDevice("COM5", dir.file("probe-link"));
        cfg.setPortDevice("COM6", dir.file("gone")); // stand-in no longer there
        cfg.setPortDevice("COM2", "/dev/ttyUSB1");   // listed by the system below
    }
    core::TConfig cfg(dir.str());
    const auto list = app::comPortList(cfg, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
    std::vector<std::string> names, texts;
    for (const auto& p : list) {
        names.push_back(p.name);
        texts.push_back(app::comPortText(p));
    }
    // ttyUSB1 keeps its COM2; ttyUSB0 is new and takes the lowest free number.
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM5"}));
    EXPECT_EQ(texts[0], "COM1  (/dev/ttyUSB0)");
    EXPECT_EQ(texts[2], "COM3");
    EXPECT_EQ(cfg.portDevice("COM1"), "/dev/ttyUSB0");
    EXPECT_TRUE(list[2].checked);
    EXPECT_FALSE(list[2].present);
    EXPECT_TRUE(list[3].present);
    EXPECT_FALSE(list[3].checked);
    EXPECT_EQ(list[3].device, dir.file("probe-link"));

    // The same devices keep their names on the next listing.
    const auto again = app::comPortList(cfg, {"/dev/ttyUSB1", "/dev/ttyUSB0"});
    ASSERT_EQ(again.size(), list.size());
    EXPECT_EQ(again[0].device, "/dev/ttyUSB0");
}

TEST(PortSetup, OkStoresTheTickedPortsOrRefusesAnEmptyChoice) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    cfg.AddPort("COM3");
    EXPECT_EQ(app::applyComPorts(cfg, {}), "Please select one or more COM ports.");
    EXPECT_EQ(cfg.ports(), std::vector<std::string>{"COM3"});
    EXPECT_EQ(app::applyComPorts(cfg, {"COM1", "COM5"}), "");
    EXPECT_EQ(cfg.ports(), (std::vector<std::string>{"COM1", "COM5"}));
    EXPECT_EQ(core::TConfig(dir.str()).ports(), (std::vector<std::string>{"COM1", "COM5"}));
    EXPECT_EQ(cfg.readString("Ports", "COM5", ""), "Active");
}

} // namespace
