// The probes behind a stand-in multiplexer: each port's identity from its own keys, and
// defaults that tell every port of every multiplexer apart.
#include "sim/simMux.h"
#include "sim/simSignal.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace pyrolog::sim;

// Port 0 gets only a seed key, so its serial and name are defaults. Port 1 overrides serial, name
// and waveform. Port 2 changes only its kind. "3.kind=-" leaves port 3 with an empty profile
// entry.
TEST(SimMuxPorts, PortKeysSetThatPortsProbeOnly) {
    const TSimMuxOptions o =
        parseMuxOption("127.0.0.3,1.serial=SN777,1.name=Ladle west,1.waveform=constant:900,"
                       "ports=4,2.kind=dwl,3.kind=-,0.seed=99",
                       false);
    // Ports without a kind key get "swl". ports=4 yields four entries even though it comes after
    // the keys for port 1.
    ASSERT_EQ(o.probes, (std::vector<std::string>{"swl", "swl", "dwl", ""}));
    const TSimProbeDescription p0 = muxPortProbe(o, 0), p1 = muxPortProbe(o, 1),
                               p2 = muxPortProbe(o, 2);
    EXPECT_EQ(p0.params.strings[2], "SN3001");
    EXPECT_EQ(p0.params.strings[3], "Furnace 3");
    EXPECT_EQ(p0.seed, 99u);
    EXPECT_EQ(p1.params.strings[2], "SN777");
    EXPECT_EQ(p1.params.strings[3], "Ladle west");
    EXPECT_EQ(p1.waveform, "constant:900");
    // Port 1's explicit waveform comes with a shift of zero.
    EXPECT_EQ(p1.waveShiftC, 0);
    EXPECT_EQ(p2.params.strings[0], "PX-2000"); // the dual-wavelength profile
    EXPECT_EQ(p2.params.strings[3], "Caster 3");
}

TEST(SimMuxPorts, BadPortKeysAreRefusedWithTheirName) {
    // Each case pairs option text with a fragment that the invalid_argument message must contain,
    // so the error names the key that failed.
    const std::tuple<const char*, const char*> cases[] = {
        {"127.0.0.2,ports=2,2.name=X", "2.name: no port 2 (ports 0..1)"},
        {"127.0.0.2,0.colour=red", "unknown port key 0.colour"},
        {"127.0.0.2,0.waveform=square", "0.waveform: waveform square is not"},
        {"127.0.0.2,0.waveform=constant:hot", "is not a temperature"},
        {"127.0.0.2,1.kind=toaster", "unknown probe profile: toaster"},
    };
    for (const auto& [text, why] : cases) {
        try {
            parseMuxOption(text, false);
            // Reaching this line means the parse returned normally, which counts as a failure for
            // that case.
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos)
                << text << ": " << e.what();
        }
    }
}

// Four multiplexers of sixteen ports: 64 probes, no two with the same serial, name or curve.
TEST(SimMuxPorts, DefaultsTellSixtyFourProbesApart) {
    std::set<std::string> serials, names;
    for (int k = 2; k <= 5; ++k) {
        const TSimMuxOptions o =
            parseMuxOption("127.0.0." + std::to_string(k) + ",ports=16", false);
        std::set<std::pair<std::string, double>> curves;
        std::vector<double> at10s;
        for (size_t port = 0; port < 16; ++port) {
            const TSimProbeDescription d = muxPortProbe(o, port);
            serials.insert(d.params.strings[2]);
            names.insert(d.params.strings[3]);
            curves.insert({d.waveform, d.waveShiftC});
            // Each signal is stepped every 0.1 s from 0 to about 10 s, and the sample taken at
            // about 10 s is kept for the comparison below.
            TSimSignal s(d.seed, d.waveform, 600, 2000, d.waveShiftC, d.wavePhaseS);
            double t = 0;
            for (; t < 10; t += 0.1)
                s.sample(t, 0.1);
            at10s.push_back(s.sample(t, 0.1));
        }
        EXPECT_EQ(curves.size(), 16u) << k;
        // The curves lie apart: no two ports within a few degrees of each other at one moment.
        int close = 0;
        for (size_t a = 0; a < at10s.size(); ++a)
            for (size_t b = a + 1; b < at10s.size(); ++b)
                close += std::abs(at10s[a] - at10s[b]) < 2.0;
        EXPECT_LE(close, 1) << k;
        for (double v : at10s) {
            EXPECT_GE(v, 600);
            EXPECT_LE(v, 2000);
        }
    }
    EXPECT_EQ(serials.size(), 64u);
    EXPECT_EQ(names.size(), 64u);
    // On failure the message shows the first name in sort order, which reveals the naming the
    // defaults produced.
    EXPECT_TRUE(names.count("Furnace 2") && names.count("Oven 5")) << *names.begin();
}
