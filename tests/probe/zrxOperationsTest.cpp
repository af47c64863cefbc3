// The interface device's operations as callers use them, against the stand-in interface device.
#include "probeThreadFixture.h"

namespace pyrolog::probe::fixture {
namespace {

class ZrxOperationsTest : public ProbeThreadTest {
protected:
    TProbeComm& startBehindDevice(sim::TSimDeviceOptions o = {}) {
        device = &host.addProbe("zrx-probe", std::move(o));
        TProbeComm& t = startThread("COM1", device->portPath());
        EXPECT_TRUE(waitState(t, csRunning, 30s)) << t.stateText();
        return t;
    }
    bool logged(const std::string& text) {
        for (const auto& r : device->log().records())
            if (r.decoded.find(text) != std::string::npos) return true;
        return false;
    }
    std::string eventuallyValue(const std::string& key, const std::string& want) {
        const uint32_t start = platform::GetTickCount();
        std::string v = device->zrxValue(key);
        while (v != want && platform::GetTickCount() - start < 5000) {
            std::this_thread::sleep_for(20ms);
            v = device->zrxValue(key);
        }
        return v;
    }
    TSimDevice* device = nullptr;
};

TEST_F(ZrxOperationsTest, KeysAreReadWrittenStoredRevertedAndDefaulted) {
    TProbeComm& t = startBehindDevice();
    ASSERT_TRUE(t.zrx_tunnel_ok());
    EXPECT_EQ(t.zrx_get_value("model"), "ZX-200");

    EXPECT_TRUE(t.zrx_set_value("log_start", "5"));
    EXPECT_EQ(device->zrxValue("log_start"), "5");
    EXPECT_TRUE(t.zrx_save());
    EXPECT_TRUE(t.zrx_set_value("log_start", "9"));
    EXPECT_TRUE(t.zrx_revert()); // back to the stored value
    EXPECT_EQ(device->zrxValue("log_start"), "5");
    EXPECT_TRUE(t.zrx_default());
    EXPECT_EQ(device->zrxValue("log_start"), "0");

    // The device refuses keys it does not have: the caller hears of the failure.
    for (auto op : {+[](TProbeComm& p) { (void)p.zrx_get_value("no_such_key"); },
                    +[](TProbeComm& p) { (void)p.zrx_set_value("no_such_key", "1"); }}) {
        try {
            op(t);
            ADD_FAILURE() << "no error";
        } catch (const TimeoutException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Exception propagated from message (", 0), 0u)
                << e.what() << ": the cause follows the failure";
        }
    }
    EXPECT_TRUE(t.zrx_reset());
    EXPECT_EQ(t.getState(), csRunning);
}

TEST_F(ZrxOperationsTest, AnalogOutputIdentifyAndTemperatures) {
    sim::TSimDeviceOptions o;
    o.zrx = sim::TZrxOptions{};
    o.zrx->temps[0] = 25.0;
    o.zrx->temps[1] = 50.0;
    o.zrx->temps[2] = 8191.875; // 0xFFFF eighths
    TProbeComm& t = startBehindDevice(o);

    t.zrx_send_analog(4.125); // 412.5 hundredths: the half goes to the even 412
    EXPECT_TRUE(logged("analog output 4.12"));
    EXPECT_THROW(t.zrx_send_analog(-1), std::out_of_range);
    t.zrx_identify();
    const uint32_t start = platform::GetTickCount();
    while (!logged("identify (blink)") && platform::GetTickCount() - start < 5000)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged("identify (blink)"));

    t.parser->zrxAmbEvent->Reset();
    t.request_zrx_read_ambients();
    ASSERT_TRUE(t.parser->zrxAmbEvent->Wait(5000));
    EXPECT_DOUBLE_EQ(t.zrxTemps[0], 25.0);
    EXPECT_DOUBLE_EQ(t.zrxTemps[1], 50.0);
    EXPECT_DOUBLE_EQ(t.zrxTemps[2], 8191.875);
}

TEST_F(ZrxOperationsTest, BusyThreadTimesTheCallerOutButStillWrites) {
    TProbeComm& t = startBehindDevice();
    // Three unanswered temperature requests keep the thread busy for 1.5 s.
    device->setFault({sim::TFaultKind::Silence, 'A', 3, 0});
    for (int i = 0; i < 3; ++i)
        t.request_zrx_read_ambients();
    try {
        t.zrx_set_value("log_start", "7");
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Timeout getting ZRX key log_start");
    }
    // The thread takes the abandoned request up later; its record is still there for it.
    EXPECT_EQ(eventuallyValue("log_start", "7"), "7");
    EXPECT_EQ(t.zrx_get_value("log_start"), "7");
}

// The interface device alone keeps the thread identifying it every second, while a window works
// the device's settings from its own thread and another thread reads keys through the probe
// thread: no exchange may run into another on the line.
TEST_F(ZrxOperationsTest, CallerExchangesNeverRunIntoTheThreadsOwn) {
    device = &host.addProbe("zrx");
    TProbeComm& t = startThread("COM1", device->portPath());
    ASSERT_TRUE(waitState(t, csZRx, 30s)) << t.stateText();
    const auto identifies = [this] {
        return device->log().count([](const sim::TSimRecord& r) {
            return r.dir == sim::TSimDir::HostToDevice && r.kind == "command" && r.decoded == "V";
        });
    };
    const size_t identifiesBefore = identifies();

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            try {
                if (t.zrx_get_value("model") != "ZX-200") ++badReads;
            } catch (const std::exception&) {
                ++badReads;
            }
            ++reads;
        }
    });
    std::vector<std::string> expected;
    int failures = 0;
    // Enough exchanges to span several identifications of the thread.
    for (int i = 0; i < 30 || (identifies() < identifiesBefore + 3 && i < 1000); ++i) {
        try {
            const double ma = 4.0 + i / 100.0;
            t.zrx_send_analog(ma);
            expected.push_back("analog output " + std::to_string(std::nearbyint(ma * 100) / 100.0));
            if (!t.zrx_revert() || !t.zrx_default()) ++failures;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exchange " << i << ": " << e.what();
            if (++failures > 5) break;
        }
        EXPECT_EQ(t.getState(), csZRx);
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(badReads, 0) << "of " << reads;
    EXPECT_EQ(messages.count(WM_PROBE_DETECT_FAILED), 0);
    // The device took every message whole and saw the currents in the order they were sent.
    // (Frames it ignored are the thread's own link recovery at other speeds, when a busy machine
    // let an identification's short wait pass.)
    std::vector<std::string> analog;
    for (const auto& r : device->log().records()) {
        if (r.dir == sim::TSimDir::HostToDevice && r.verdict.rfind("ignored", 0) != 0) {
            EXPECT_EQ(r.verdict, "ok") << r.decoded;
        }
        if (r.decoded.rfind("analog output", 0) == 0)
            analog.push_back(r.decoded.substr(0, r.decoded.find(" mA")));
    }
    EXPECT_EQ(analog, expected);
}

TEST_F(ZrxOperationsTest, NoTunnelWithoutALink) {
    TProbeComm& t = startThread("COM2", host.folder() + "/no-such-device");
    EXPECT_TRUE(waitState(t, csInvalid, 5s));
    EXPECT_FALSE(t.zrx_tunnel_ok());
    EXPECT_THROW(t.zrx_identify(), TProbeCommError);
    EXPECT_THROW(t.zrx_revert(), TProbeCommError);
}

} // namespace
} // namespace pyrolog::probe::fixture
