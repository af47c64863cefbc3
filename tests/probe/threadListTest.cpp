// The registry's list access and its barrier.
#include "probeThreadFixture.h"

namespace pyrolog::probe::fixture {
namespace {

class ThreadListTest : public ProbeThreadTest {
protected:
    std::unique_ptr<TProbeComm> unstarted(const std::string& port, int index) {
        return std::make_unique<TProbeComm>(
            port, index, TUserCallback{}, &baudEvent,
            std::make_unique<TSerialLink>(*pump, port, host.folder() + "/none"), ProbeEnvironment{},
            &threads);
    }
};

TEST_F(ThreadListTest, PutHandsTheReplacedThreadBack) {
    threads.Add(unstarted("COM1", 0));
    threads.Add(unstarted("COM2", 1));
    auto old = threads.Put(1, unstarted("COM7", 1));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->PortName, "COM2");
    EXPECT_EQ(threads.Get(1)->PortName, "COM7");
    EXPECT_EQ(threads.findByPortName("com7:9600"), threads.Get(1));
    EXPECT_THROW(threads.Put(2, unstarted("COM8", 2)), std::out_of_range);
    EXPECT_TRUE(threads.AllThreadsActive());
    EXPECT_FALSE(threads.IsWaitRequested());
}

TEST_F(ThreadListTest, BarrierOpensWhenEveryThreadHasArrivedAndStartsAgain) {
    for (int i = 0; i < 3; ++i)
        threads.Add(unstarted("COM" + std::to_string(i + 1), i));
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> arrivals;
        for (int i = 0; i < 2; ++i)
            arrivals.emplace_back([this] { threads.IncWaiting(); });
        for (auto& a : arrivals)
            a.join();
        EXPECT_FALSE(threads.waitEvent().IsSet()) << "round " << round;
        threads.IncWaiting();
        EXPECT_TRUE(threads.waitEvent().Wait(0)) << "round " << round;
    }
    // After Clear no thread is waited for: each arrival opens the barrier.
    threads.Clear();
    threads.Add(unstarted("COM1", 0));
    threads.IncWaiting();
    EXPECT_TRUE(threads.waitEvent().Wait(0));
}

} // namespace
} // namespace pyrolog::probe::fixture
