#include <gtest/gtest.h>

#include <cmath>

#include "graph/scaledGraph.h"

using namespace pyrolog::graph;

TEST(ScaledGraph, TicksOfTheLinearAxis) {
    const struct {
        double bottom, top;
        double step, first;
        int count;
    } cases[] = {
        {0, 120, 20, 0, 7},
        {0, 60, 10, 0, 7},
        {0, 7, 1, 0, 8},
        {3, 47, 5, 5, 9},
        {5, 5, 0.2, 5, 1},
        {-50, 2500, 500, 0, 6},
        {0, 1e-3, 2e-4, 0, 6},
        // Round spans and ends whose logarithms or quotients come out a hair off.
        {0, 2500, 500, 0, 6},
        {0, 50, 10, 0, 6},
        {-0.7, 0, 0.1, -0.7, 8},
        {0, 0.3, 0.05, 0, 7},
        {0, 1000, 200, 0, 6},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.bottom << ".." << c.top);
        TScaledGraph g;
        g.setYExtents(c.bottom, c.top);
        EXPECT_NEAR(g.tickInterval, c.step, c.step * 1e-9);
        EXPECT_NEAR(g.tickBottom, c.first, 1e-9);
        EXPECT_EQ(g.numTicks, c.count);
    }
}

TEST(ScaledGraph, MappingBothWays) {
    TScaledGraph g;
    EXPECT_EQ(g.xLeft, 1);
    EXPECT_EQ(g.fheight, 1);
    g.setPhysSize(200, 100);
    g.setLogExtents(0, 0, 400, 10);
    EXPECT_EQ(g.yLogToPhys(0), 99);
    EXPECT_EQ(g.yLogToPhys(10), -1); // outside the plot
    EXPECT_EQ(g.xLogToPhys(201), 100);
    EXPECT_EQ(g.xLogToPhys(-1), 0); // truncated toward zero
    EXPECT_DOUBLE_EQ(g.xPhysToLog(100), 200);
    EXPECT_DOUBLE_EQ(g.yPhysToLog(99), 0);
    EXPECT_DOUBLE_EQ(g.logWidth(), 401);
    g.setYExtents(5, 5); // a span of 0 scales as 1
    EXPECT_DOUBLE_EQ(g.yScale, 100);
}

TEST(ScaledGraph, LogarithmicMapping) {
    const struct {
        double v;
        bool negatives;
        double level;
    } cases[] = {{0, false, -17},          {1e-18, false, -17}, {-1e-6, false, -17},
                 {1e-6, false, -6},        {1e-3, true, -3},    {-1e-6, true, -28},
                 {-5e-6, true, -28.69897}, {1e-17, true, -17}};
    for (auto c : cases)
        EXPECT_NEAR(logValue(c.v, c.negatives), c.level, 1e-5) << c.v;
    EXPECT_EQ(logFloor(false), -17);
    EXPECT_EQ(logFloor(true), -26);
}

TEST(ScaledGraph, AxisMarksAndLabels) {
    TScaledGraph g;
    g.setPhysSize(300, 121);
    g.setYExtents(0, 120);
    TTickInfo ticks;
    auto marks = linearAxisMarks(g, 10, 12, &ticks);
    // 120 maps to row -1, outside the plot; 0 to the bottom row 120.
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_EQ(marks[0].row, 120);
    EXPECT_EQ(marks[0].label, "0");
    EXPECT_EQ(marks.back().label, "100");
    EXPECT_EQ(ticks.count, 6);
    // A label that would run into the title is left out.
    auto crowded = linearAxisMarks(g, 10, 100);
    EXPECT_EQ(crowded.back().label, "");
    EXPECT_EQ(axisTitle(false, true), "(DEG.F)");
    EXPECT_EQ(axisTitle(true, false), "(AMPS)");

    g.logDisplay = true;
    g.setYExtents(-8, -5);
    auto logMarks = logAxisMarks(g, false, 10, 12);
    int labelled = 0;
    bool sawDecade = false;
    for (const auto& m : logMarks) {
        if (!m.label.empty()) ++labelled;
        if (m.label == "1E-7") {
            sawDecade = true;
            EXPECT_EQ(m.length, 10);
        }
    }
    EXPECT_TRUE(sawDecade);
    EXPECT_EQ(labelled, 3); // 1E-8 on the bottom row, 1E-7, 1E-6; 1E-5 lies above the plot

    // A bottom inside a decade: that decade's upper steps (2E-8 .. 9E-8) are marked too; only
    // the labelled decades are major grid rows.
    g.setYExtents(-7.8, -6.5);
    TTickInfo logTicks;
    logMarks = logAxisMarks(g, false, 10, 12, &logTicks);
    const int decadeRow = g.yLogToPhys(-7);
    int below = 0, major = 0;
    for (const auto& m : logMarks)
        below += m.row > decadeRow;
    for (int i = 0; i < logTicks.count; ++i)
        major += logTicks.major[size_t(i)];
    EXPECT_EQ(below, 8);
    EXPECT_EQ(major, 1); // 1E-7; 1E-6 lies above the plot

    // Many decades on a short axis: only the decades are marked, no comb of steps between.
    g.setPhysSize(300, 300);
    g.setYExtents(-17, -2);
    const auto sparse = logAxisMarks(g, false, 10, 12);
    EXPECT_EQ(sparse.size(), 15u); // 1E-17 .. 1E-3; 1E-2 lies above the top row
    for (const auto& m : sparse)
        EXPECT_EQ(m.length, 10) << m.row;
    g.setPhysSize(300, 121); // back to the rows the mirrored case below expects

    g.setYExtents(-19, -15);
    auto mirrored = logAxisMarks(g, true, 2, 1);
    bool zero = false, negative = false;
    for (const auto& m : mirrored) {
        zero = zero || m.label == "0";
        negative = negative || m.label == "-1E-16";
    }
    EXPECT_TRUE(zero);
    EXPECT_TRUE(negative);

    TTickInfo many;
    for (int i = 0; i < 250; ++i)
        many.add(i);
    EXPECT_EQ(many.count, 200);
}

TEST(ZoomList, StacksPerGraphType) {
    TZoomList z;
    for (int i = 0; i < 101; ++i)
        z.push(gtTemp, {i, i, 1.0, double(i), double(i) + 10, true});
    z.push(gtCurrent, {0, 0, 0, -12, -6, true});
    EXPECT_EQ(z.Count(gtTemp), 100); // the oldest went
    EXPECT_EQ(z.Count(gtCurrent), 1);

    ZoomState view{500, 7, 60, 0, 2500, true};
    ASSERT_TRUE(z.pop(gtTemp, false, view));
    EXPECT_EQ(view.dispLow, 100);
    EXPECT_EQ(view.leftPoint, 7); // vertical only
    ASSERT_TRUE(z.pop(gtTemp, true, view));
    EXPECT_EQ(view.leftPoint, 99);
    z.push(gtAmbient, {1, 1, 1, 1, 1, false});
    ZoomState before = view;
    ASSERT_TRUE(z.pop(gtAmbient, true, view)); // an invalid entry restores nothing
    EXPECT_EQ(view.dispLow, before.dispLow);
    EXPECT_FALSE(z.pop(gtAmbient, true, view));
    EXPECT_EQ(z.Count(gtAmbient), 0);
}
