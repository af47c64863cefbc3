// The service mode's menu in the main window, and the load-tables window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "ui/mainWindow.h"
#include "ui/serviceMenu.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// Searches every QMenu below the owner, at any depth, for an exact title, "&" included. Returns
// null when none matches.
QMenu* subMenu(QWidget* owner, const QString& title) {
    for (QMenu* m : owner->findChildren<QMenu*>())
        if (m->title() == title) return m;
    return nullptr;
}

TEST(ServiceMenu, OnlyInServiceModeAndItsCommandsRun) {
    // No ports are configured, so the windows below have no probes.
    core::config().ClearPorts();
    {
        // Scoped so the plain window is gone before the service-mode window is built.
        ui::MainWindow plain;
        EXPECT_EQ(subMenu(&plain, "Ser&vice Mode"), nullptr);
    }
    // The flag is read when the window is built, so it is cleared straight after for later
    // windows.
    core::globals().serviceMode = true;
    auto window = std::make_unique<ui::MainWindow>();
    core::globals().serviceMode = false;
    QMenu* service = subMenu(window.get(), "Ser&vice Mode");
    ASSERT_NE(service, nullptr);
    QMenu* dump = subMenu(service, "Dump Probe Tables");
    ASSERT_NE(dump, nullptr);
    QStringList dumps;
    for (QAction* a : dump->actions())
        dumps << a->text();
    EXPECT_EQ(dumps, (QStringList{"All tables", "i2t table", "emissivity table", "fit table",
                                  "vdepth table", "e2c table (calc)", "e2t table (calc)",
                                  "i2t channel 2 table"}));
    QStringList items;
    for (QAction* a : service->actions())
        items << a->text();
    EXPECT_TRUE(items.contains("&Range Locked"));
    QMenu* monitor = subMenu(service, "Monitor Probe");
    ASSERT_NE(monitor, nullptr);
    // Eight monitor entries. With no probes, the first one only reports the probe missing.
    ASSERT_EQ(monitor->actions().size(), 8);
    EXPECT_EQ(monitor->actions().last()->text(), "Probe 8");
    QString missing;
    test::answerNextMessageBox(QMessageBox::Ok, &missing);
    monitor->actions().first()->trigger();
    EXPECT_EQ(missing, "The selected probe is not present.");

    QString text;
    test::answerNextMessageBox(QMessageBox::Ok, &text);
    dump->actions().first()->trigger();
    EXPECT_EQ(text, "No probes connected.");
    // Triggers the load item only if it is present; the message check below fails otherwise.
    for (QAction* a : service->actions())
        if (a->text() == "&Load Probe Tables...") {
            test::answerNextMessageBox(QMessageBox::Ok, &text);
            a->trigger();
        }
    EXPECT_EQ(text, "Unable to load tables. There are no probes present.");
    // The window is destroyed explicitly before the test ends.
    window.reset();
}

} // namespace
