// The naming rule that keeps channels apart wherever they are named.
#include "data/channelNames.h"

#include <gtest/gtest.h>

using pyrolog::data::ChannelIdentity;
using pyrolog::data::distinctChannelNames;
using pyrolog::data::probeDescription;

TEST(ChannelNames, CollidingNamesGetTheirLinkOrNumber) {
    struct Case {
        const char* what;
        std::vector<ChannelIdentity> channels;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"all different: unchanged",
         {{"Furnace", "COM1"}, {"Ladle", "COM2"}, {"SN12345", ""}},
         {"Furnace", "Ladle", "SN12345"}},
        {"four multiplexer ports alike; the fifth keeps its name",
         {{"Furnace 1", "COM0@127.0.0.2"},
          {"Furnace 1", "COM1@127.0.0.2"},
          {"Kiln", "COM2@127.0.0.2"},
          {"Furnace 1", "COM0@127.0.0.3"}},
         {"Furnace 1 (COM0@127.0.0.2)", "Furnace 1 (COM1@127.0.0.2)", "Kiln",
          "Furnace 1 (COM0@127.0.0.3)"}},
        {"case does not tell names apart",
         {{"furnace", "COM1"}, {"FURNACE", "COM2"}},
         {"furnace (COM1)", "FURNACE (COM2)"}},
        {"no link: the channel number",
         {{"Virtual", ""}, {"Virtual", ""}, {"Other", ""}},
         {"Virtual (channel 1)", "Virtual (channel 2)", "Other"}},
        {"same link too (a recording that does not say): the channel number",
         {{"SN1", "COM1"}, {"SN1", "COM1"}, {"SN1", "COM2"}},
         {"SN1 (channel 1)", "SN1 (channel 2)", "SN1 (COM2)"}},
        {"a name that looks like another's added link",
         {{"A", "COM1"}, {"A", "COM2"}, {"A (COM1)", "COM3"}},
         {"A (channel 1)", "A (COM2)", "A (COM1) (channel 3)"}},
    };
    for (const Case& c : cases) {
        const auto names = distinctChannelNames(c.channels);
        EXPECT_EQ(names, c.expected) << c.what;
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t j = i + 1; j < names.size(); ++j)
                EXPECT_NE(names[i], names[j]) << c.what;
    }
}

TEST(ChannelNames, AProbeWithoutAUsableNameGoesByItsSerialNumber) {
    EXPECT_EQ(probeDescription("Furnace 1", "SN1"), "Furnace 1");
    for (const char* unusable : {"", "NA", "VER-ERR"})
        EXPECT_EQ(probeDescription(unusable, "SN1"), "SN1") << unusable;
}
