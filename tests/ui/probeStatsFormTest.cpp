// "Probe Statistics" on screen: captions, a refreshed column, the sample-size message.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>

#include "core/prbConfig.h"
#include "support/tempDir.h"
#include "ui/probeStatsForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// A statistics source that is always online, has no second head, and reports `m_name`. It records
// only the first argument of setAveraging, so a test can see averaging switched on and off.
class TSource : public app::StatsSource {
public:
    std::string name() const override { return m_name; }
    bool online() const override { return true; }
    bool secondHead() const override { return false; }
    data::TAverageBuffer& buffer() override { return buf; }
    void setAveraging(bool on, bool) override { averaging = on; }
    data::TAverageBuffer buf{100};
    bool averaging = false;
    std::string m_name = "COM3";
};

// The form owns the statistics object, which owns the source; `src` stays usable because the form
// outlives every check. Opening turns averaging on. One sample of 812.5 shows as "812.500" after a
// refresh. A sample size of 0 is refused with a message. Setting 50 and closing turns averaging
// off and writes Stats/sampleSize.
TEST(ProbeStatsForm, ShowsFiguresRefusesAZeroSampleSizeAndStopsAveragingOnClose) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    auto owned = std::make_unique<TSource>();
    // The reference is taken before the pointer is moved into the list, since `owned` is empty
    // after the move.
    TSource& src = *owned;
    std::vector<std::unique_ptr<app::StatsSource>> list;
    list.push_back(std::move(owned));
    // The form is built from a ProbeStats that owns the list and uses cfg.
    ui::TProbeStatsForm form(std::make_unique<app::ProbeStats>(std::move(list), cfg, false));
    form.show();
    EXPECT_EQ(form.windowTitle(), "Probe Statistics");
    EXPECT_EQ(form.grid->verticalHeaderItem(1)->text(), "Avg. Absolute Noise");
    EXPECT_EQ(form.grid->horizontalHeaderItem(0)->text(), "COM3");
    EXPECT_EQ(form.sampleEdit->text(), "10");
    EXPECT_EQ(form.inSampleCheck->text(), "Show min && max only within sample size");
    EXPECT_TRUE(src.averaging);

    core::TDataPointV3 r{};
    r.TemperatureValue = 812.5f;
    src.buf.AddSample(r);
    form.refresh();
    EXPECT_EQ(form.grid->item(0, 0)->text(), "812.500");

    form.sampleEdit->setText("0");
    QString message;
    test::answerNextMessageBox(QMessageBox::Ok, &message);
    form.setButton->click();
    EXPECT_EQ(message, "Please enter a sample size greater than zero.");

    form.sampleEdit->setText("50");
    form.setButton->click();
    form.close();
    EXPECT_FALSE(src.averaging);
    EXPECT_EQ(cfg.readInteger("Stats", "sampleSize", 0), 50);
}

// 64 probes: the window fits the screen, the table scrolls, and no probe's name is cut.
TEST(ProbeStatsForm, SixtyFourProbesScrollWithTheirNamesWhole) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    std::vector<std::unique_ptr<app::StatsSource>> list;
    for (int i = 0; i < 64; ++i) {
        auto src = std::make_unique<TSource>();
        src->m_name = "Furnace zone " + std::to_string(i + 1) + " (127.0.0." +
                      std::to_string(2 + i / 16) + " port " + std::to_string(i % 16) + ")";
        list.push_back(std::move(src));
    }
    ui::TProbeStatsForm form(std::make_unique<app::ProbeStats>(std::move(list), cfg, false));
    form.show();
    test::spin(50);
    // The whole frame must sit inside the screen's available area, and a horizontal scroll range
    // above zero shows the table scrolls.
    EXPECT_TRUE(form.screen()->availableGeometry().contains(form.frameGeometry()));
    EXPECT_GT(form.grid->horizontalScrollBar()->maximum(), 0);
    const QFontMetrics fm(form.grid->horizontalHeader()->font());
    // Each column must be at least as wide as its header text measured in the header's font.
    for (int c = 0; c < 64; ++c)
        EXPECT_GE(form.grid->columnWidth(c),
                  fm.horizontalAdvance(form.grid->horizontalHeaderItem(c)->text()))
            << c;
    form.close();
}

} // namespace
