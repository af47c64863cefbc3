// The main window publishing on a real broker and taking its commands, as a station runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "publish/passwordStore.h"
#include "publish/publishSettings.h"
#include "publish/testBroker.h"
#include "sim/simHost.h"
#include "support/tempDir.h"
#include "ui/mainWindow.h"
#include "ui/publishingDialog.h"
#include "ui/standInWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::onTopic;
using test::Received;
using test::spin;
using test::TestBroker;
using test::TestSubscriber;

namespace {

// Gives the top-level JSON object of the text, or an empty object when the text is not one.
QJsonObject json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Sends a command and waits for its answer, keeping the window's events flowing.
QJsonObject command(TestSubscriber& sub, const std::string& prefix, const std::string& payload,
                    const std::string& id) {
    // Replies received before this command are skipped by index, so an old reply with the same id
    // cannot be taken as the answer.
    const size_t before = onTopic(sub.messages(), prefix + "/reply").size();
    sub.publish(prefix + "/command", payload);
    QJsonObject answer;
    spin(15000, [&] {
        const auto replies = onTopic(sub.messages(), prefix + "/reply");
        for (size_t i = before; i < replies.size(); ++i)
            if (json(replies[i].payload)["id"].toString().toStdString() == id) {
                answer = json(replies[i].payload);
                return true;
            }
        return false;
    });
    return answer;
}

TEST(WindowPublishing, TheSettingsDialogKeepsThePasswordOutOfPrbIni) {
    // With the keyring turned off, the dialog keeps the password in its own file.
    qputenv("PYROLOG_NO_KEYRING", "1");
    ui::PublishingDialog dialog(core::config());
    std::vector<std::string> told;
    dialog.onMessage = [&](const std::string& m) { told.push_back(m); };
    dialog.enabled->setChecked(true);
    dialog.url->setText("mqtt://broker.plant:1884/plant/line2");
    dialog.user->setText("station");
    dialog.password->setText("p4ss word");
    dialog.remote->setChecked(true);
    ASSERT_TRUE(dialog.apply()) << (told.empty() ? "" : told.back());
    // No keyring here: the user is told where the password went, a file only they can read.
    ASSERT_EQ(told.size(), 1u);
    const publish::PasswordStore store;
    EXPECT_NE(told[0].find(store.fileName()), std::string::npos) << told[0];
    namespace fs = std::filesystem;
    // Only the owner may read and write that file, with no other permission bits set.
    EXPECT_EQ(fs::status(store.fileName()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The password is stored under user@host:port, taken from the URL, without its path.
    EXPECT_EQ(store.read("station@broker.plant:1884").password, "p4ss word");
    std::ifstream file(core::globals().exeDir + "/prb.ini");
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(text.find("p4ss"), std::string::npos);
    EXPECT_TRUE(publish::loadPublishSettings(core::config()).remoteControl);

    // Unusable settings are refused with the reason, and nothing is kept.
    for (const char* bad : {"broker:1883", "mqtt://user:pw@broker"}) {
        dialog.url->setText(bad);
        EXPECT_FALSE(dialog.apply()) << bad;
    }
    dialog.url->setText("mqtt://other:1883");
    dialog.user->clear();
    dialog.password->clear();
    EXPECT_FALSE(dialog.apply()); // remote control without a user
    EXPECT_NE(told.back().find("Remote control needs"), std::string::npos);
    // The refused applies left the stored URL as the last accepted one was.
    EXPECT_EQ(publish::loadPublishSettings(core::config()).url,
              "mqtt://broker.plant:1884/plant/line2");
    // Removes the stored password so that later tests and runs do not find it.
    store.forget("station@broker.plant:1884");
}

TEST(WindowPublishing, RemoteCommandsRunTheWindowAndAreRefusedWhileADialogIsOpen) {
    qputenv("PYROLOG_NO_KEYRING", "1");
    TestBroker broker;
    const std::string prefix = "plant/window";
    auto& cfg = core::config();
    publish::PublishSettings s;
    s.enabled = true;
    // The URL carries the user only, and the password goes into the store under the account made
    // from that URL.
    s.url = "mqtt://" + std::string(TestBroker::user) +
            "@localhost:" + std::to_string(broker.passwordPort());
    s.prefix = prefix;
    s.remoteControl = true;
    publish::savePublishSettings(cfg, s);
    const publish::PasswordStore store;
    store.store(publish::PasswordStore::account(publish::parseBrokerUrl(s.url), TestBroker::user),
                TestBroker::password);
    test::TempDir saves;
    // Saves go to a temporary directory, so the saved file's location can be checked.
    cfg.writeString("Main", "SaveDir", saves.str());
    // The subscriber exists before the window, so it sees every run state from the first one on.
    TestSubscriber sub(broker.openPort(), prefix + "/#");

    sim::TSimHost host;
    auto window = test::windowOnStandIns(host, {{}, {}});
    ASSERT_TRUE(test::allProbesOnline(window->logic(), 2));
    spin(10000, [&] { return window->publishingStatus()->text() == "MQTT: connected"; });
    EXPECT_EQ(window->publishingStatus()->text(), "MQTT: connected");

    QJsonObject r = command(sub, prefix, R"({"id": "1", "command": "start"})", "1");
    EXPECT_TRUE(r["ok"].toBool()) << r["error"].toString().toStdString();
    EXPECT_TRUE(core::globals().acquiring);
    r = command(sub, prefix, R"({"id": "2", "command": "annotate", "text": "charge 4711"})", "2");
    EXPECT_TRUE(r["ok"].toBool());
    EXPECT_EQ(window->statusPanel(3)->text(), "charge 4711");
    // Both probes' readings arrive, each on its own topic.
    spin(5000, [&] {
        size_t topics = 0;
        for (const Received& m : sub.messages())
            topics += m.topic.ends_with("/readings") ? 1 : 0;
        // At least four reading messages, so both probes have had time to publish; the set below
        // must then hold exactly two topics.
        return topics >= 4;
    });
    std::set<std::string> readingTopics;
    for (const Received& m : sub.messages())
        if (m.topic.ends_with("/readings")) readingTopics.insert(m.topic);
    EXPECT_EQ(readingTopics.size(), 2u) << *readingTopics.begin() << " " << *readingTopics.rbegin();

    // A dialog open at the station: the command is refused with the reason, nothing changes.
    QJsonObject refused;
    // The lambda runs from the event loop. The information box then blocks in its own modal loop,
    // and while it is open the callback sends a stop and gets it refused, then closes it.
    QTimer::singleShot(0, window.get(), [&] {
        test::onNextModal([&](QWidget* modal) {
            refused = command(sub, prefix, R"({"id": "3", "command": "stop"})", "3");
            modal->close();
        });
        QMessageBox::information(window.get(), "Busy", "An operator reads this.");
    });
    // Done once the refusal has arrived and no modal window remains open.
    spin(20000, [&] { return !refused.isEmpty() && !QApplication::activeModalWidget(); });
    EXPECT_FALSE(refused["ok"].toBool());
    EXPECT_NE(refused["error"].toString().indexOf("a window is open at the station (Busy)"), -1)
        << refused["error"].toString().toStdString();
    // The refused stop left the run going.
    EXPECT_TRUE(core::globals().acquiring);

    r = command(sub, prefix, R"({"id": "4", "command": "stop"})", "4");
    EXPECT_TRUE(r["ok"].toBool());
    EXPECT_FALSE(core::globals().acquiring);
    r = command(sub, prefix, R"({"id": "5", "command": "stop"})", "5");
    EXPECT_EQ(r["error"].toString(), "no run is on");
    // Unsaved data is not dropped by a start unless the command says so.
    r = command(sub, prefix, R"({"id": "6", "command": "start"})", "6");
    EXPECT_NE(r["error"].toString().indexOf("not saved"), -1);
    r = command(sub, prefix, R"({"id": "7", "command": "save"})", "7");
    ASSERT_TRUE(r["ok"].toBool()) << r["error"].toString().toStdString();
    const std::string file = r["file"].toString().toStdString();
    // The saved file is in the SaveDir set above.
    EXPECT_EQ(std::filesystem::path(file).parent_path(), saves.path());
    EXPECT_TRUE(std::filesystem::exists(file));

    // The state after the save may reach the subscriber after the command's answer.
    spin(5000, [&] { return onTopic(sub.messages(), prefix + "/run").size() >= 5; });
    std::vector<std::string> states;
    for (const Received& m : onTopic(sub.messages(), prefix + "/run"))
        states.push_back(json(m.payload)["state"].toString().toStdString());
    // The states go from the start, through the stop, to the save and its end: idle, running,
    // idle, saving, idle.
    EXPECT_EQ(states, (std::vector<std::string>{"idle", "running", "idle", "saving", "idle"}));
    // The window is closed, the password forgotten and the settings reset to defaults, so that no
    // later test publishes.
    window->close();
    window.reset();
    store.forget(publish::PasswordStore::account(publish::parseBrokerUrl(s.url), TestBroker::user));
    publish::savePublishSettings(cfg, {});
}

} // namespace
