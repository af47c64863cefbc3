// Decoding application packets into readings and delivering them, fed byte for byte through the
// probe's packet dispatcher as they come off the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <vector>

#include "core/dataPoint.h"
#include "core/globals.h"
#include "probe/prbCommThread.h"
#include "support/noProbeLink.h"

using namespace pyrolog;
using namespace pyrolog::probe;
using core::TDataPointV3;

namespace {

// Application packet: start byte, big-endian singles, 0x80..0x84 escaped by 0x80.
std::vector<uint8_t> packet(uint8_t header, std::initializer_list<float> values) {
    std::vector<uint8_t> out{header};
    for (float v : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8) {
            const uint8_t b = static_cast<uint8_t>(bits >> shift);
            if (b >= 0x80 && b <= 0x84) out.push_back(0x80);
            out.push_back(b);
        }
    }
    return out;
}

class ReadingDecode : public ::testing::Test {
protected:
    void SetUp() override {
        probe = std::make_unique<TProbeComm>(
            "COM1", 0,
            [this](TProbeComm*, const TDataPointV3* r) {
                delivered.push_back(r ? *r : TDataPointV3{});
                withData.push_back(r != nullptr);
            },
            nullptr, std::make_unique<test::NoProbeLink>("COM1"), ProbeEnvironment{}, &registry);
        probe->changeState(csRunning); // readings count once start-up is through
        prm().FPeakMode = false;
        prm().FVarMode = false;
        prm().FenableEmissivity = false;
        prm().FuserRate = 10;
        registry.DoReading(true);
    }
    params::TProbeParams& prm() { return *probe->Params1; }
    void feed(const std::vector<uint8_t>& bytes) {
        probe->parser->ParseBytes(bytes.data(), bytes.size());
    }
    static uint32_t counter(const TDataPointV3& r) { return core::intInCurrentValue(r); }

    TThreadCounter counter_;
    TThreadList registry{counter_};
    std::unique_ptr<TProbeComm> probe;
    std::vector<TDataPointV3> delivered;
    std::vector<bool> withData;
};

TEST_F(ReadingDecode, PeakModeCountsReadingsSinceTheLastPeak) {
    prm().FPeakMode = true;
    for (int i = 0; i < 3; ++i)
        feed(packet(0x81, {100.0f}));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].TemperatureValue, 100.0f);
    EXPECT_FALSE(core::crossoverMarker(delivered[0]));
    EXPECT_EQ(counter(delivered[0]), 1u);
    EXPECT_EQ(counter(delivered[2]), 3u);
    feed(packet(0x83, {-512.0f, 120.0f})); // no new peak: the count runs on
    EXPECT_EQ(counter(delivered.back()), 4u);
    feed(packet(0x83, {350.0f, 130.0f})); // a peak: delivered with its count, then from 1 again
    EXPECT_EQ(counter(delivered.back()), 5u);
    EXPECT_EQ(delivered.back().CurrentValue2, 350.0f);
    EXPECT_EQ(delivered.back().TemperatureValue, 130.0f);
    feed(packet(0x81, {101.0f}));
    EXPECT_EQ(counter(delivered.back()), 1u);
    core::TDataPointV3 shown;
    probe->getDataPointWithPeak(shown);
    EXPECT_EQ(shown.CurrentValue2, 350.0f) << "the read-out keeps the last peak";
}

TEST_F(ReadingDecode, VarianceGroupYieldsTheLastSample) {
    prm().FVarMode = true;
    prm().FVarNPoints = 4;
    for (float v : {10.0f, 11.0f, 12.0f})
        feed(packet(0x81, {v}));
    feed(packet(0x83, {11.5f, 0.5f}));
    EXPECT_EQ(delivered.back().TemperatureValue, 12.0f) << "first group after start-up keeps it";
    EXPECT_EQ(delivered.back().TemperatureValue1, 11.5f);
    EXPECT_EQ(delivered.back().TemperatureValue2, 0.5f);
    for (float v : {10.0f, 11.0f, 12.0f})
        feed(packet(0x81, {v}));
    feed(packet(0x83, {11.5f, 0.5f}));
    EXPECT_EQ(delivered.back().TemperatureValue, 13.0f) << "4 x 11.5 - 33";
    core::TDataPointV3 shown;
    probe->getDataPointWithPeak(shown);
    EXPECT_EQ(shown.TemperatureValue1, 11.5f) << "the read-out keeps the last mean";
}

TEST_F(ReadingDecode, TimeBaseFollowsTheRate) {
    struct Case {
        double rate;
        std::vector<uint32_t> stamps;
    };
    const Case cases[] = {
        {5, {0, 200, 400, 600}},
        {3, {0, 333, 666, 1000}}, // a third of a second, without drift
        {1000, {0, 1, 2, 3}},
        // A reading a fortnight: the fifth is 4838400000 ms after the first, past the 32 bits of
        // the field, and wraps.
        {1.0 / 1209600, {0, 1209600000, 2419200000, 3628800000, 543432704}},
    };
    for (const Case& c : cases) {
        delivered.clear();
        registry.DoReading(false);
        feed(packet(0x81, {20.0f})); // outside a run: the next run starts its time base anew
        registry.DoReading(true);
        prm().FuserRate = c.rate;
        for (size_t i = 0; i < c.stamps.size(); ++i)
            feed(packet(0x81, {20.0f}));
        ASSERT_EQ(delivered.size(), c.stamps.size());
        for (size_t i = 0; i < c.stamps.size(); ++i)
            EXPECT_EQ(delivered[i].TimeStamp, c.stamps[i]) << c.rate << " Hz, reading " << i;
    }
}

// The bytes of a run come in chunks of any size (a serial read, a multiplexer's sub-frame): the
// readings of a chunk keep their order and their place in the time base, and the reading callback
// is free again once a chunk is through, also after a callback that raised.
TEST_F(ReadingDecode, ReadingsOfAChunkKeepTheirOrderAndTheCallbackIsFreeAfterIt) {
    prm().FuserRate = 1000;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 6; ++i) {
        const auto p = packet(0x81, {100.0f + float(i)});
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    auto callbackFree = [this] {
        auto done = std::async(std::launch::async, [this] { probe->waitForCallback(); });
        return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    for (size_t chunk : {bytes.size(), size_t(1), size_t(7), size_t(20)}) {
        delivered.clear();
        registry.DoReading(false);
        feed(packet(0x81, {20.0f})); // outside a run: the next run starts its time base anew
        registry.DoReading(true);
        for (size_t i = 0; i < bytes.size(); i += chunk)
            probe->parser->ParseBytes(bytes.data() + i, std::min(chunk, bytes.size() - i));
        ASSERT_EQ(delivered.size(), 6u) << "chunks of " << chunk;
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(delivered[i].TemperatureValue, 100.0f + float(i)) << chunk;
            EXPECT_EQ(delivered[i].TimeStamp, i) << chunk;
        }
        EXPECT_TRUE(callbackFree()) << "chunks of " << chunk;
    }
    // A callback that raises loses that reading only; the rest of the chunk is delivered.
    int calls = 0;
    delivered.clear();
    probe->SetuserCallBack([&](TProbeComm*, const TDataPointV3* r) {
        if (++calls == 2) throw std::runtime_error("observer failed");
        delivered.push_back(*r);
    });
    feed(bytes);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(delivered.size(), 5u);
    EXPECT_TRUE(callbackFree());
}

// The probe sends its ambient temperatures about once a second, the first of them while
// start-up is still under way: the first readings carry them, not 0.
TEST_F(ReadingDecode, AmbientSeenDuringStartUpReachesTheFirstReadings) {
    probe->changeState(csDownloading);
    feed(packet(0x84, {31.5f, 38.25f}));
    feed(packet(0x81, {700.0f})); // not decoded before the parameters are read
    EXPECT_TRUE(delivered.empty());
    probe->changeState(csRunning);
    feed(packet(0x81, {700.0f}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].TemperatureValue, 700.0f);
    EXPECT_EQ(delivered[0].Ambient, 31.5f);
    EXPECT_EQ(delivered[0].Ambient2, 38.25f);
}

TEST_F(ReadingDecode, TwoSamplesPerPacketAboveOneThousandPerSecond) {
    prm().FuserRate = 2000;
    prm().FsendTemp = true;
    for (int i = 0; i < 3; ++i)
        feed(packet(0x83, {500.0f + i, 600.0f + i}));
    ASSERT_EQ(delivered.size(), 6u);
    EXPECT_EQ(delivered[0].TemperatureValue, 500.0f);
    EXPECT_EQ(delivered[1].TemperatureValue, 600.0f);
    // Half a millisecond apart: the time base moves on instead of standing still.
    EXPECT_EQ(delivered[5].TimeStamp, 2u);
    EXPECT_LE(delivered[4].TimeStamp, delivered[5].TimeStamp);
}

TEST_F(ReadingDecode, OnlyPeaksRecordedAndDeliveryFollowsTheRegistry) {
    prm().FPeakMode = true;
    prm().FuserRate = 10;
    probe->saveOnlyPeaks = true;
    feed(packet(0x83, {-512.0f, 120.0f}));
    feed(packet(0x83, {350.0f, 130.0f}));
    ASSERT_EQ(withData.size(), 2u);
    EXPECT_FALSE(withData[0]) << "no peak: the callback gets no data";
    EXPECT_TRUE(withData[1]);
    EXPECT_EQ(delivered[1].TimeStamp, 100u) << "the time base still advanced";
    EXPECT_TRUE(registry.IsActive(probe->myActive));

    registry.DoReading(false);
    int idle = 0;
    probe->setIdleReadingSink([&idle](TProbeComm&, const TDataPointV3&) { ++idle; });
    feed(packet(0x81, {100.0f}));
    EXPECT_EQ(withData.size(), 2u) << "nothing delivered outside a run";
    EXPECT_EQ(idle, 1);
    EXPECT_FALSE(registry.IsActive(probe->myActive));
}

TEST_F(ReadingDecode, ABadPacketIsCountedAndTheNextOneDecoded) {
    prm().FSwlXo = true; // crossover switched on without calibration channels: cannot compute
    feed(packet(0x83, {1e-6f, 2e-6f}));
    EXPECT_EQ(probe->decodeErrors(), 1u);
    prm().FSwlXo = false;
    feed(packet(0x83, {800.0f, 1e-6f}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].TemperatureValue, 800.0f);
    EXPECT_FLOAT_EQ(delivered[0].CurrentValue, 1e-6f);
}

TEST_F(ReadingDecode, NothingIsDeliveredBeforeStartUpIsThrough) {
    probe->changeState(csPaused);
    prm().FPeakMode = true;
    prm().FuserRate = 2000;
    feed(packet(0x81, {100.0f}));
    const std::vector<uint8_t> repeat{'#'};
    feed(repeat);
    EXPECT_TRUE(delivered.empty());
    probe->changeState(csRunning);
    feed(packet(0x81, {100.0f}));
    feed(repeat);
    EXPECT_EQ(delivered.size(), 2u) << "the repeat marker delivers the reading again";
}

TEST_F(ReadingDecode, ValueLimitsAndAmbient) {
    feed(packet(0x81, {std::nanf("")}));
    EXPECT_EQ(delivered.back().TemperatureValue, 10000.0f);
    feed(packet(0x81, {-100.0f}));
    EXPECT_EQ(delivered.back().TemperatureValue, -100.0f) << "no lower clamp";
    feed(packet(0x84, {31.5f, 500.0f}));
    EXPECT_EQ(probe->reading.Ambient, 31.5f);
    EXPECT_EQ(probe->reading.Ambient2, 120.0f);
    EXPECT_EQ(delivered.size(), 2u) << "ambient packets are not readings";
}

TEST_F(ReadingDecode, NewSlopeIsTheEmissivityAtTheFirstTemperature) {
    prm().FdwlMode = true;
    prm().FenableFit = false;
    probe->dwl.dualWavelength = true;
    params::TCalTables& cal = *probe->CalTablesY;
    cal.chans[0]->I2T->assignRows({{1e-9, 500, 0}, {4e-9, 600, 0}, {9e-9, 700, 0}});
    cal.chans[1]->I2T->assignRows({{1e-9, 500, 0}, {2e-9, 600, 0}, {3e-9, 700, 0}});
    probe->dwl.BuildR2T(nullptr, cal, prm(), 1.0f, true);
    // A grey body at 600 C: both channels see half their calibration currents.
    auto greyBody = [&] {
        params::TDwlReading r{0, 0, 0, 0.5f * 4e-9f, 0.5f * 2e-9f};
        probe->dwl.ratioTemperature(r, cal, prm(), false);
        return r.TemperatureValue;
    };
    EXPECT_NEAR(greyBody(), 600, 1e-3);

    probe->ApplyNewSlope(1.0);
    ASSERT_EQ(prm().FemissivityTable->Count(), 1);
    EXPECT_EQ(prm().FemissivityTable->Get(0).X, 500);
    EXPECT_EQ(prm().FemissivityTable->Get(0).Y, 1.0);
    EXPECT_TRUE(prm().FenableEmissivity);
    EXPECT_NEAR(greyBody(), 600, 1e-3);

    // Slope 0.5 doubles every ratio of the table: ratio 2 now lies at 500 C.
    probe->ApplyNewSlope(0.5);
    EXPECT_NEAR(greyBody(), 500, 1e-3);
}

TEST(ProbeRegistry, ActiveBitsAndRateChange) {
    TThreadCounter counter;
    TThreadList registry(counter);
    registry.SetActive(4, true);
    registry.SetActive(4, true);
    EXPECT_TRUE(registry.IsActive(4)) << "no toggle back";
    registry.SetActive(4, false);
    EXPECT_FALSE(registry.IsActive(4));

    TProbeComm probe("com3", 2, {}, nullptr, std::make_unique<test::NoProbeLink>("COM1"), {},
                     &registry);
    probe.haveProbeRate = true;
    struct Case {
        double graph, probeRate;
        bool multiple, need;
    };
    for (const Case& c :
         {Case{100, 20, true, false}, Case{100, 30, true, true}, Case{2.5, 5, true, true},
          Case{5, 5.005, true, false}, Case{10, 0, true, true}, Case{10, 10.02, false, true}}) {
        probe.Params1->FuserRate = c.probeRate;
        EXPECT_EQ(probe.NeedRateChange(c.graph, c.multiple), c.need)
            << c.graph << " vs " << c.probeRate;
    }
    EXPECT_THROW(probe.NeedRateChange(1.0 / 2000000, false), std::runtime_error);

    registry.Add(std::make_unique<TProbeComm>("com3", 0, TUserCallback{}, nullptr,
                                              std::make_unique<test::NoProbeLink>("COM1"),
                                              ProbeEnvironment{}, &registry));
    EXPECT_NE(registry.findByPortName("com3:9600"), nullptr);
    EXPECT_EQ(registry.findByPortName("COM30"), nullptr);
    EXPECT_NE(registry.findId("Com3"), nullptr) << "no serial number yet: the port name";
    registry.Clear();
    EXPECT_EQ(registry.Count(), 0);
}

} // namespace
