#include <gtest/gtest.h>

#include "mux/muxTempStats.h"

using namespace pyrolog::mux;

TEST(MuxTempStats, ExtremesFollowTheRunAndLinesNameEachPoint) {
    TMuxTempStats s;
    EXPECT_FALSE(s.valid());
    s.on_temp(0); // zero alone does not make the sensor good
    EXPECT_FALSE(s.valid());
    s.on_temp(30);
    EXPECT_TRUE(s.valid());
    s.on_temp(40); // stopped: no extremes yet beyond the first value
    EXPECT_EQ(s.first.temp, 0);
    s.on_start();
    EXPECT_EQ(s.start.temp, 40);
    s.on_temp(45);
    s.on_temp(20);
    s.on_stop();
    s.on_temp(99); // after stop the extremes stay
    EXPECT_EQ(s.max.temp, 45);
    EXPECT_EQ(s.min.temp, 20);
    EXPECT_EQ(s.stop.temp, 20);
    EXPECT_EQ(s.get_last(), 99);
    const auto lines = s.gen_strings();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[4].rfind("HighestTemp_Time=", 0), 0u);
    EXPECT_EQ(lines[5], "HighestTemp_Temp=45.00");
    EXPECT_EQ(lines[11], "LogSave_Temp=99.00");
    EXPECT_EQ(lines[0].size(), std::string("DeviceConnect_Time=2026-01-01 00:00:00").size());
    s.on_disconnect();
    s.on_temp(10); // a new connection starts over
    EXPECT_EQ(s.first.temp, 10);
}

// A run that starts before the sensor's first value takes that value as its start (and the
// connection's first), never the zero time.
TEST(MuxTempStats, RunStartedBeforeTheFirstValueStartsAtIt) {
    TMuxTempStats s;
    s.on_start();
    s.on_temp(25);
    s.on_temp(27);
    s.on_stop();
    EXPECT_EQ(s.start.temp, 25);
    EXPECT_EQ(s.first.temp, 25);
    EXPECT_NE(s.start.time, std::chrono::system_clock::time_point{});
    EXPECT_EQ(s.max.temp, 27);
}

// A run that ends before the sensor's next value: its extremes are the value at its start, with
// that value's time, never the placeholders (-100 and 200 at 1970-01-01).
TEST(MuxTempStats, RunWithoutAValueOfItsOwnHasTheStartValueAsItsExtremes) {
    TMuxTempStats s;
    s.on_temp(25);
    s.on_start();
    s.on_stop();
    EXPECT_EQ(s.max.temp, 25);
    EXPECT_EQ(s.min.temp, 25);
    EXPECT_EQ(s.max.time, s.start.time);
    EXPECT_NE(s.min.time, std::chrono::system_clock::time_point{});
}
