/*
 * Tests the portable event, wait, thread, message-queue and tick primitives. TEvent takes a
 * manual-reset flag and an initial state: an auto-reset event is cleared by the wait that returns
 * for it, while a manual one stays set until Reset. WaitForAny gives the index of the event that
 * woke it, or WAIT_TIMEOUT, and a TThread subclass waits on its terminate event and its queue's
 * event together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/events.h"
#include "platform/thread.h"

using namespace pyrolog::platform;

TEST(Events, AutoResetWakesOneWaitAndConsumes) {
    TEvent e(false, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0)) << "an auto-reset event is consumed by the wait that saw it";
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(10));
    EXPECT_FALSE(e.IsSet());
}

TEST(Events, ManualResetStaysSetUntilReset) {
    TEvent e(true, false);
    EXPECT_FALSE(e.Wait(5));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Events, WaitForAnyReportsWhichAndTimesOut) {
    TEvent reply, kill(true, false);
    EXPECT_EQ(WaitForAny({&reply, &kill}, 20), WAIT_TIMEOUT);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill.Set();
    });
    EXPECT_EQ(WaitForAny({&reply, &kill}, INFINITE), 1);
    setter.join();
    // Several set at once: the lowest index wins and only it is consumed.
    reply.Set();
    // Both events are set here, so index 0 wins and reply, being auto-reset, is consumed; kill is
    // manual-reset and still set from the thread, so it answers the next wait with 1.
    EXPECT_EQ(WaitForAny({&reply, &kill}, 0), 0);
    EXPECT_EQ(WaitForAny({&reply, &kill}, 0), 1);
}

TEST(Events, NoSetIsLostBetweenWaitersUnderLoad) {
    TEvent e;
    std::atomic<int> woken{0};
    constexpr int sets = 2000;
    std::thread waiter([&] {
        while (woken < sets)
            if (e.Wait(1000))
                ++woken;
            else
                break;
    });
    for (int i = 0; i < sets; ++i) {
        e.Set();
        // The next Set waits until the waiter has taken this one, so each Set is counted once and
        // none lands on an event that is still set.
        while (woken <= i && e.IsSet())
            std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(woken, sets);
}

namespace {
class TSleeper : public TThread {
public:
    TSleeper() : TThread("sleeper") {}
    std::atomic<int> messages{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            // Index 1 is the queue's event, and peek takes messages without waiting, so the inner
            // loop drains the queue before waiting again; index 0, from Terminate, only sends the
            // loop back to test Terminated.
            if (WaitForAny({&terminateEvent(), &queue().event()}, INFINITE) == 1)
                while (queue().peek())
                    ++messages;
        }
    }
};
} // namespace

TEST(Thread, TerminateWakesWaitAndWaitForJoins) {
    TSleeper t;
    t.Start();
    t.queue().post(0x801A, 1, 2);
    t.queue().post(0x801B);
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(2000));
    EXPECT_TRUE(t.Finished());
}

TEST(MessageQueue, KeepsOrderAndParameters) {
    TMessageQueue q;
    EXPECT_FALSE(q.peek());
    q.post(0x8027, 7, -3);
    q.post(0x8028);
    auto m = q.wait(100);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, 0x8027u);
    EXPECT_EQ(m->wParam, 7u);
    EXPECT_EQ(m->lParam, -3);
    EXPECT_EQ(q.peek()->message, 0x8028u);
    EXPECT_FALSE(q.event().IsSet());
    EXPECT_FALSE(q.wait(5));
}

TEST(Tick, AdvancesInMilliseconds) {
    const uint32_t a = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t d = GetTickCount() - a;
    EXPECT_GE(d, 19u);
}
