/*
 * Checks how the main window's placement and the start flags pass through a core::TConfig kept in
 * a temporary folder. writeCloseSettings stores the bounds, the desktop size and the Main keys.
 * readWindowPlacement hands the bounds back only for the same desktop size. readStartFlags fills
 * the process-wide core::globals(), so each test that changes those flags puts them back at its
 * end.
 */
#include <gtest/gtest.h>

#include "app/windowSettings.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"

using namespace pyrolog;
using pyrolog::test::TempDir;

TEST(WindowSettings, PlacementAppliesOnlyOnTheSameDesktop) {
    TempDir dir;
    core::TConfig cfg(dir.str());
    EXPECT_FALSE(app::readWindowPlacement(cfg, {1920, 1080}).hasBounds) << "nothing stored yet";
    app::CloseSettings s;
    s.bounds = QRect(10, 20, 800, 600);
    s.desktop = QSize(1920, 1080);
    app::writeCloseSettings(cfg, s);
    auto same = app::readWindowPlacement(cfg, {1920, 1080});
    EXPECT_TRUE(same.hasBounds);
    EXPECT_EQ(same.bounds, QRect(10, 20, 800, 600));
    EXPECT_FALSE(same.maximised);
    // 1280x1024 differs from the stored 1920x1080, so no bounds come back.
    EXPECT_FALSE(app::readWindowPlacement(cfg, {1280, 1024}).hasBounds);

    s.maximised = true;
    s.normalState = false;
    // While maximised and not in normal state, these 1x1 bounds are not written: Width stays 800
    // from the first write.
    s.bounds = QRect(0, 0, 1, 1);
    app::writeCloseSettings(cfg, s);
    EXPECT_TRUE(app::readWindowPlacement(cfg, {1920, 1080}).maximised);
    EXPECT_EQ(cfg.readInteger("Main", "Width", 0), 800) << "bounds kept from the last normal state";
}

TEST(WindowSettings, CloseWritesTheMainKeysAndViewerKeepsAdvancedMode) {
    TempDir dir;
    core::TConfig cfg(dir.str());
    auto& g = core::globals();
    g.advancedMode = true;
    app::CloseSettings s;
    s.viewer = true;
    s.bounds = QRect(1, 2, 300, 200);
    s.desktop = QSize(1024, 768);
    app::writeCloseSettings(cfg, s);
    for (const char* key : {"Fahrenheit", "Top", "Left", "Width", "Height", "WinMax",
                            "WarnOnReboot", "AllowNegative", "DesktopWidth", "DesktopHeight"})
        EXPECT_TRUE(cfg.ValueExists("Main", key)) << key;
    // In viewer mode AdvancedMode is left unwritten even though the global flag is set. The next
    // write without viewer stores it.
    EXPECT_FALSE(cfg.ValueExists("Main", "AdvancedMode"));
    s.viewer = false;
    app::writeCloseSettings(cfg, s);
    EXPECT_TRUE(cfg.readBool("Main", "AdvancedMode", false));
    g.advancedMode = false;
}

TEST(WindowSettings, ServiceModeForcesAdvancedMode) {
    TempDir dir;
    dir.write("prb.ini", "[Global]\nServiceMode=1\nModbusOnExit=0\n[Main]\nHasAnalog=0\n");
    core::TConfig cfg(dir.str());
    auto& g = core::globals();
    g.advancedMode = false;
    // ServiceMode=1 in [Global] turns advancedMode on, although it was cleared just before.
    app::readStartFlags(cfg, false);
    EXPECT_TRUE(g.serviceMode);
    EXPECT_TRUE(g.advancedMode);
    EXPECT_FALSE(g.modbusOnExit);
    EXPECT_FALSE(g.hasAnalog);
    g.serviceMode = false;
    g.advancedMode = false;
    g.modbusOnExit = true;
    g.hasAnalog = true;
}
