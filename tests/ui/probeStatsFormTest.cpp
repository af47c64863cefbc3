// "Probe Statistics" on screen: captions, a refreshed column, the sample-size message.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "core/prbConfig.h"
#include "support/tempDir.h"
#include "ui/probeStatsForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

class TSource : public app::TStatsSource {
public:
    std::string name() const override { return "COM3"; }
    bool online() const override { return true; }
    bool secondHead() const override { return false; }
    data::TAverageBuffer& buffer() override { return buf; }
    void setAveraging(bool on, bool) override { averaging = on; }
    data::TAverageBuffer buf{100};
    bool averaging = false;
};

TEST(ProbeStatsForm, ShowsFiguresRefusesAZeroSampleSizeAndStopsAveragingOnClose) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    auto owned = std::make_unique<TSource>();
    TSource& src = *owned;
    std::vector<std::unique_ptr<app::TStatsSource>> list;
    list.push_back(std::move(owned));
    ui::TProbeStatsForm form(std::make_unique<app::TProbeStats>(std::move(list), cfg, false));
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

} // namespace
