// Feature records: the area as the probe sends it in 128-byte blocks, the records it holds, and
// the area written back from the parameters.
#include <gtest/gtest.h>

#include "params/prbParams.h"
#include "probe/probeFeatures.h"

using namespace pyrolog;
using namespace pyrolog::probe;
using Bytes = std::vector<uint8_t>;
using TStep = TFeatureAreaReader::TStep;

namespace {

// The area padded with 0xFF to whole blocks.
Bytes area(Bytes records) {
    records.resize((records.size() / 128 + 1) * 128, 0xFF);
    return records;
}

// A record of a kind the program does not know: key 7, L data bytes counting up.
Bytes unknownRecord(uint8_t dataLen) {
    Bytes r{7, dataLen};
    for (uint8_t i = 0; i < dataLen; ++i)
        r.push_back(i);
    return r;
}

// Feeds the area block by block as the probe thread does; the last step.
TStep readArea(const Bytes& a, TFeatureList& list, params::TProbeParams& p,
               TFeatureAreaReader& reader) {
    TStep step = TStep::More;
    for (size_t off = 0; off < a.size() && step == TStep::More; off += 128)
        step = reader.addBlock(std::span(a).subspan(off, std::min<size_t>(128, a.size() - off)),
                               list, p);
    return step;
}

TEST(FeatureArea, CrossoverRecordIsReadIntoTheParameters) {
    params::TProbeParams p("probe");
    p.FSwlXoMix = true;
    p.swlxo_auto_e = true;
    TFeatureList list;
    TFeatureAreaReader reader;
    const Bytes a = area({0x01, 0x09, 0x05, 0x41, 0x20, 0, 0, 0x3F, 0x80, 0, 0});
    ASSERT_EQ(readArea(a, list, p, reader), TStep::End);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_NE(dynamic_cast<TSwlxoFeature*>(list.get_feature(fkCrossover)), nullptr);
    EXPECT_TRUE(p.FSwlXo);
    EXPECT_TRUE(p.FSwlXoTrack1);
    EXPECT_FALSE(p.FSwlXoMix);
    EXPECT_FALSE(p.swlxo_auto_e);
    EXPECT_EQ(p.FSwlXoThreshold, 10.0);
    EXPECT_EQ(p.FSwlXoWindow, 1.0);

    // Written back: bit 1 marks a written record, the values stay.
    EXPECT_EQ(composeFeatureArea(list, p),
              area({0x01, 0x09, 0x07, 0x41, 0x20, 0, 0, 0x3F, 0x80, 0, 0}));
}

TEST(FeatureArea, CrossoverSwitchedOffStaysOffAndLeavesTheRestAlone) {
    params::TProbeParams p("probe");
    p.FSwlXo = false;
    auto rec = makeFeature(fkCrossover);
    Bytes out;
    rec->compress(out, p);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[2] & 0x03, 0x02);

    params::TProbeParams q("read");
    q.FSwlXo = true;
    q.FSwlXoThreshold = 123;
    rec->parse(q);
    EXPECT_FALSE(q.FSwlXo);
    EXPECT_EQ(q.FSwlXoThreshold, 123); // nothing else is taken from a disabled record
}

TEST(FeatureArea, UnknownRecordsAreKeptAndWrittenBackByteForByte) {
    params::TProbeParams p("probe");
    Bytes records = unknownRecord(5);
    const Bytes legacy{0x04, 0x02, 0x00, 0x81}; // enabled, temperature and loss
    records.insert(records.end(), legacy.begin(), legacy.end());
    TFeatureList list;
    TFeatureAreaReader reader;
    ASSERT_EQ(readArea(area(records), list, p, reader), TStep::End);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->get_key(), 7);
    EXPECT_TRUE(p.LegoutEnabled);
    EXPECT_TRUE(p.LegoutTempLoss);
    EXPECT_FALSE(p.LegoutSupported);
    EXPECT_EQ(composeFeatureArea(list, p), area(records));
}

TEST(FeatureArea, RecordStraddlingABlockIsCompletedFromTheNextBlock) {
    params::TProbeParams p("probe");
    Bytes records = unknownRecord(118); // bytes 0..119
    const Bytes pvp{0x02, 0x0D, 0x1C, 0x44, 0x7A, 0x00, 0x00, 0xFF,
                    0xFF, 0xFF, 0xFE, 0xC2, 0x48, 0x00, 0x00}; // 120..134
    records.insert(records.end(), pvp.begin(), pvp.end());
    const Bytes a = area(records);
    TFeatureList list;
    TFeatureAreaReader reader;
    EXPECT_EQ(reader.addBlock(std::span(a).first(128), list, p), TStep::More);
    EXPECT_TRUE(reader.pending());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(reader.addBlock(std::span(a).subspan(128, 128), list, p), TStep::End);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(p.PeakInstantDecay);
    EXPECT_TRUE(p.PeakEnableHold);
    EXPECT_TRUE(p.PeakQualEnabled);
    EXPECT_EQ(p.PeakQual, 1000.0f);
    EXPECT_EQ(p.PeakHoldTime, -2);
    EXPECT_EQ(p.PeakDecayDest, -50.0f);
    EXPECT_EQ(composeFeatureArea(list, p), a);
}

TEST(FeatureArea, WrittenInWholeBlocksWithFillOnlyWhereNeeded) {
    params::TProbeParams p("probe");
    TFeatureList list;
    list.Add(makeFeature(unknownRecord(126))); // exactly one block
    Bytes written = composeFeatureArea(list, p);
    EXPECT_EQ(written, unknownRecord(126)); // no fill, no end key

    list.Add(makeFeature(Bytes{9, 0}));
    written = composeFeatureArea(list, p);
    ASSERT_EQ(written.size(), 256u);
    EXPECT_EQ(written[129], 0);
    EXPECT_TRUE(
        std::all_of(written.begin() + 130, written.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(FeatureArea, QualityRecordRoundTripsAndKeepsItsSpareFlagBitsClear) {
    params::TProbeParams p("probe");
    auto rec = makeFeature(fkDwlQuality);
    rec->raw_data[2] = rec->raw_data[3] = 0xFF; // every flag bit set, the spare ones too
    rec->parse(p);
    EXPECT_TRUE(p.Dwlq_enabled && p.Dwlq_supported && p.Dwlq_loss_ch2 && p.Dwlq_use_sd);
    p.Dwlq_swl_low = 600;
    p.Dwlq_swl_high = 1400;
    p.Dwlq_e_min = 0.2f;
    p.Dwlq_e_max = 0.9f;
    p.Dwlq_var_max = 3.5f;
    p.Dwlq_hold_secs = 70000; // beyond 16 bits: the largest the record holds
    p.Dwlq_var_points = 25;
    p.Dwlq_decay_dest = 700;
    p.Dwlq_timeout_enabled = false;
    Bytes out;
    rec->compress(out, p);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[2], 0x03); // bits 8, 9 set; 10..15 clear
    EXPECT_EQ(out[3], 0xF7); // bit 3 (time-out) now clear

    params::TProbeParams q("read");
    makeFeature(std::span<const uint8_t>(out))->parse(q);
    EXPECT_FALSE(q.Dwlq_timeout_enabled);
    EXPECT_TRUE(q.Dwlq_decay_to_const);
    EXPECT_EQ(q.Dwlq_swl_low, 600.0f);
    EXPECT_EQ(q.Dwlq_swl_high, 1400.0f);
    EXPECT_EQ(q.Dwlq_e_min, 0.2f);
    EXPECT_EQ(q.Dwlq_e_max, 0.9f);
    EXPECT_EQ(q.Dwlq_var_max, 3.5f);
    EXPECT_EQ(q.Dwlq_hold_secs, 65535);
    EXPECT_EQ(q.Dwlq_var_points, 25);
    EXPECT_EQ(q.Dwlq_decay_dest, 700.0f);
}

TEST(FeatureArea, FieldsBeyondAShortRecordAreNeitherReadNorWritten) {
    // A crossover record with flags and threshold only.
    const Bytes shortRec{0x01, 0x05, 0x01, 0x41, 0x20, 0x00, 0x00};
    auto rec = makeFeature(std::span<const uint8_t>(shortRec));
    params::TProbeParams p("probe");
    p.FSwlXoWindow = 42;
    rec->parse(p);
    EXPECT_EQ(p.FSwlXoThreshold, 10.0);
    EXPECT_EQ(p.FSwlXoWindow, 42.0);
    Bytes out;
    rec->compress(out, p);
    EXPECT_EQ(out.size(), shortRec.size());
}

TEST(FeatureArea, BadAreasEndReadingWithAReason) {
    params::TProbeParams p("probe");
    // Full blocks of unknown records and never an end key.
    Bytes endless;
    for (int i = 0; i < 512; ++i) {
        const Bytes r = unknownRecord(126);
        endless.insert(endless.end(), r.begin(), r.end());
    }
    // The last block starts a record that would end beyond 64 KiB.
    Bytes overlong(endless.begin(), endless.end() - 128);
    overlong.push_back(7);
    overlong.push_back(200);
    overlong.resize(endless.size(), 0);

    struct Case {
        const char* name;
        Bytes area;
        const char* reason;
    } cases[] = {
        {"short block", Bytes{1, 9, 5}, "holds 3 bytes"},
        {"no end key", endless, "no end of the records"},
        {"record past the end", overlong, "runs past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFeatureList list;
        TFeatureAreaReader reader;
        TStep step = readArea(c.area, list, p, reader);
        if (step == TStep::More) // the probe would be asked for one more block
            step = reader.addBlock(Bytes(128, 0xFF), list, p);
        EXPECT_EQ(step, TStep::Error);
        EXPECT_NE(reader.error().find(c.reason), std::string::npos) << reader.error();
    }
}

} // namespace
