#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <vector>

#include "platform/mainThread.h"

using namespace pyrolog::platform;

TEST(MainThread, PostedAndSentMessagesRunOnTheReceiversThread) {
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<uint32_t> seen;
    std::vector<bool> onMain;
    TMessageTarget target([&](uint32_t m, uintptr_t w, intptr_t l) {
        seen.push_back(m + static_cast<uint32_t>(w) + static_cast<uint32_t>(l));
        onMain.push_back(QThread::currentThread() == app.thread());
    });
    bool sendReturned = false;
    TInvoker quit; // hands the end to the main thread through the program's own queue
    std::thread worker([&] {
        target.post(0x800E, 1, 0);
        target.send(0x8011, 0, 2); // blocks until the main thread handled it
        sendReturned = true;
        quit.post([&app] { app.quit(); });
    });
    app.exec();
    worker.join();
    EXPECT_TRUE(sendReturned);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x800F, 0x8013}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    target.send(0x8014); // from its own thread: direct call
    EXPECT_EQ(seen.back(), 0x8014u);
}
