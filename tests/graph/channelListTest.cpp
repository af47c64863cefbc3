/*
 * Tests graph channels and the channel list against one probe that lives in a thread registry with
 * a link that reaches no hardware. ProbeFixture registers a probe on "COM9", gives it serial
 * S1234, publishes its snapshot and keeps a ProbeRef to index 0; probeChannel then builds a
 * channel whose recording comes from that snapshot. The tests cover a field selection saved per
 * serial, modes taken from probe parameters, virtual channels without a probe, a channel losing
 * its probe when the registry is cleared, list queries, and a saved recording taking over a
 * channel.
 */
#include <gtest/gtest.h>

#include "graphTestSupport.h"
#include "probe/prbCommThread.h"
#include "support/noProbeLink.h"

using namespace pyrolog;
using namespace pyrolog::graph;
using pyrolog::test::GraphFixture;
using pyrolog::test::reading;

namespace {

struct ProbeFixture : GraphFixture {
    probe::TThreadCounter counter;
    // The registry owns the probe; `prb` stays as a raw pointer so tests can change its serial and
    // republish.
    probe::TThreadList registry{counter};
    probe::TProbeComm* prb = nullptr;
    acquisition::ProbeRef ref;
    ProbeFixture() {
        auto t = std::make_unique<probe::TProbeComm>("COM9", 0, nullptr, nullptr,
                                                     std::make_unique<test::NoProbeLink>("COM9"),
                                                     probe::ProbeEnvironment{}, &registry);
        prb = t.get();
        registry.Add(std::move(t));
        prb->user_serial_number = "S1234";
        // Channels read the serial from the published snapshot, so each change must be followed by
        // publishSnapshot.
        prb->publishSnapshot();
        ref = acquisition::ProbeRef(registry, 0);
    }
    std::unique_ptr<TRtGraphBuffer> probeChannel(int colorIndex) {
        return std::make_unique<TRtGraphBuffer>(
            data::makeRecording(
                channelRecording(ref.snapshot().get(), false, colorIndex, settings, dir.str())),
            ref, false, gtTemp, scales, colorIndex, settings, config.get());
    }
};

// The field set shown when no saved selection applies and every field is valid.
params::TDataFieldSet allSix() {
    return {params::dtTemp,    params::dtTemp1,    params::dtTemp2,
            params::dtCurrent, params::dtCurrent2, params::dtAmb};
}

} // namespace

TEST(GraphChannelParams, SavedSelectionReturnsOnlyForTheSameProbe) {
    ProbeFixture f;
    params::TProbeParams p("S1234");
    p.FPeakMode = false;
    p.FdwlMode = true; // every field valid
    p.FsendCurrent = true;
    p.FsendAmbient = true;
    {
        // Saving writes the probe's serial and one flag per field into the group named after
        // colour index 1.
        auto ch = f.probeChannel(1);
        ch->SetGraphFields({params::dtTemp1});
        ch->SaveSettings();
        EXPECT_EQ(f.config->readString("graphColors1", "serial", ""), "S1234");
        EXPECT_FALSE(f.config->readBool("graphColors1", "GraphTemp", true));
        EXPECT_TRUE(f.config->readBool("graphColors1", "GraphTemp1", false));
    }
    {
        // The window hands the channel what its probe loaded.
        auto ch = f.probeChannel(1);
        ch->paramCallback(p, probe::rLoadParams);
        EXPECT_EQ(ch->graphFields(), (params::TDataFieldSet{params::dtTemp1}));
    }
    // The snapshot serial no longer matches the saved "S1234", so the saved selection is ignored
    // below.
    f.prb->user_serial_number = "OTHER";
    f.prb->publishSnapshot();
    {
        auto ch = f.probeChannel(1);
        ch->paramCallback(p, probe::rLoadParams);
        EXPECT_EQ(ch->graphFields(), allSix());
        // Limited to the probe's valid fields.
        p.FdwlMode = false;
        // Without dwl mode the valid fields shrink to Temp, Current and Amb, and the shown fields
        // follow.
        ch->paramCallback(p, probe::rLoadParams);
        EXPECT_EQ(ch->graphFields(),
                  (params::TDataFieldSet{params::dtTemp, params::dtCurrent, params::dtAmb}));
    }
}

TEST(GraphChannelParams, ModesAndRateFollowTheProbe) {
    ProbeFixture f;
    auto ch = f.probeChannel(0);
    params::TProbeParams p("S1234");
    p.FPeakMode = false;
    p.FVarMode = true;
    p.FVarNPoints = 250;
    // Variance mode turns on variance data and, with peak mode off, leaves peaks off.
    ch->paramCallback(p, probe::rLoadParams);
    EXPECT_TRUE(ch->Buffer().has_variance);
    EXPECT_FALSE(ch->Buffer().has_peaks);
    // PrepareStart copies the point count of 250 and falls back to the serial when the probe has
    // no name.
    ch->PrepareStart(p, false);
    EXPECT_EQ(ch->var_points, 250);
    EXPECT_EQ(ch->probe_desc, "S1234"); // no probe name
    EXPECT_TRUE(ch->graphFields().contains(params::dtTemp));
}

TEST(GraphChannelParams, VirtualChannelsKeepTemperature) {
    GraphFixture f;
    // A virtual channel has no probe snapshot.
    TRtGraphBuffer ch(
        data::makeRecording(channelRecording(nullptr, true, 3, f.settings, f.dir.str())), nullptr,
        true, gtTemp, f.scales, 3, f.settings, f.config.get());
    params::TProbeParams p("x");
    p.FPeakMode = false;
    p.FdualHead = true; // currents only
    ch.SetGraphFields({});
    // Even with an empty selection and dual-head parameters, temperature stays shown; the
    // description is the one passed in.
    ch.PrepareStart(p, false, "VP sum");
    EXPECT_EQ(ch.probe_desc, "VP sum");
    EXPECT_TRUE(ch.graphFields().contains(params::dtTemp));
    EXPECT_TRUE(ch.Buffer().validDataFields().contains(params::dtCurrent));
    EXPECT_FALSE(ch.Buffer().validDataFields().contains(params::dtCurrent2));
}

// A channel keeps a reference to its probe, not the probe: once the session's probes are cleared
// (a connection change) the channel neither reads nor finds the probe, and names itself without it.
TEST(ChannelList, AChannelLetsGoOfItsProbeWhenTheProbesAreCleared) {
    ProbeFixture f;
    f.settings.FuserRate = 1; // small staging arrays
    TChannelList list;
    list.Add(f.probeChannel(0));
    EXPECT_EQ(list.Get(0)->probeIndex(), 0);
    EXPECT_EQ(list.names()[0], "COM9");
    EXPECT_EQ(list.Get(0)->link(), "COM9");
    // After the clear, the channel's reference finds no probe: the index becomes -1 and the name
    // falls back to "Channel 1", index 0 plus one.
    f.registry.Clear();
    EXPECT_FALSE(list.Get(0)->probe());
    EXPECT_EQ(list.Get(0)->probeSnapshot(), nullptr);
    EXPECT_EQ(list.Get(0)->probeIndex(), -1);
    EXPECT_EQ(list.findProbe(acquisition::ProbeRef(f.registry, 0)), nullptr)
        << "the probe at its place now is another";
    EXPECT_EQ(list.names()[0], "Channel 1");
    EXPECT_FALSE(list.Get(0)->ProbeOnline());
}

TEST(ChannelList, Queries) {
    ProbeFixture f;
    f.settings.FuserRate = 1; // small staging arrays
    TChannelList list;
    list.Add(f.probeChannel(0));
    // f.channel gives a channel with no probe, which reports itself as fake.
    list.Add(f.channel(1));
    EXPECT_EQ(list.findProbe(f.ref), list.Get(0));
    EXPECT_FALSE(list.HaveData());
    EXPECT_TRUE(list.Get(1)->fake());
    EXPECT_FALSE(list.Get(0)->fake());
    const auto r = reading(1, 5);
    list.Get(0)->addPoint(&r);
    list.Get(1)->addPoint(&r);
    // Data counts only after each recording's run is ended.
    for (int i = 0; i < 2; ++i)
        list.Get(i)->changeRecording([](data::TDiskDataBuffer& b) { b.EndRun(); });
    EXPECT_TRUE(list.HaveData());
    EXPECT_EQ(list.Get(0)->pointCount(), 1);
    EXPECT_EQ(list.Get(1)->pointCount(), 1);
    EXPECT_FALSE(list.BuffersNeedResizing(list.Get(0)->GetSize()));
    // Resizing is needed only for a size larger than the buffers hold now.
    EXPECT_TRUE(list.BuffersNeedResizing(list.Get(0)->GetSize() + 1));
    EXPECT_EQ(TChannelList::GetDefaultPoint().TimeStamp, 0u);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(ChannelList, OpenedRecordingTakesOverBufferAndDefaultColours) {
    GraphFixture f;
    auto ch = f.channel(4);
    data::OpenedChannel opened;
    opened.buffer = std::make_unique<data::TDiskDataBuffer>(f.dir.file("x.bin"), false, 100);
    // An empty description makes the channel take the buffer's probe id, "P77".
    opened.probeDesc = "";
    opened.buffer->SetProbeId("P77");
    opened.isDataDwl = true;
    ch->readSavedFile(std::move(opened));
    EXPECT_EQ(ch->probe_desc, "P77");
    EXPECT_TRUE(ch->data_dwl);
    EXPECT_EQ(ch->graphColors[lcCurrent2], shade(paletteColor(4), 3, 4));
    EXPECT_EQ(ch->GetSize(), 100u);
}
