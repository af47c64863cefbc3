// The probe parameter window on screen with a stand-in probe: a refused entry, a store in RAM
// through the operation window, the table editor, and a probe that goes away.
#include <gtest/gtest.h>

#include <QTabBar>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include "probe/prbCommThread.h"
#include "probe/probeThreadFixture.h"
#include "ui/paramTableDialog.h"
#include "ui/probeOperationDialog.h"
#include "ui/probeParamsWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using app::ParamField;
using app::ParamPage;
using app::ParamTable;

namespace {

// Fixture for the parameter-window tests. Each test adds a simulated probe to `host`, opens the
// window on it through `open`, and then drives the window directly. The operation window and the
// `gone` flag live as long as the test, so the window's probe getter can read them.
class ProbeParamsWindowTest : public probe::fixture::ProbeThreadTest {
protected:
    // Starts a comm thread named COM1 on the simulated device's port and waits up to 20 s for it
    // to run. It then builds the window with a getter that returns thread 0 until `gone` is set
    // and null after that. This lets a test make the probe vanish without stopping the thread.
    std::unique_ptr<ui::ProbeParamsWindow> open(sim::TSimDevice& dev) {
        probe::TProbeComm& t = startThread("COM1", dev.portPath());
        // This is EXPECT, not ASSERT: a probe that never runs is reported with its state text, but
        // the window still opens.
        EXPECT_TRUE(waitState(t, probe::csRunning, std::chrono::seconds(20))) << t.stateText();
        return std::make_unique<ui::ProbeParamsWindow>(
            [this]() -> probe::TProbeCommBase* { return gone ? nullptr : threads.Get(0); },
            operations.status());
    }
    // A field counts as marked when it carries any style sheet at all. The tests read this as the
    // window flagging the field, whether refused or changed.
    static bool marked(QWidget* w) { return !w->styleSheet().isEmpty(); }
    // Replaces the editor's rows with the typed ones.
    static void typeRows(ui::ParamTableDialog& dlg,
                         std::initializer_list<std::pair<const char*, const char*>> rows) {
        // Clears the grid by making row 0 current and deleting it, one row per pass, until no rows
        // remain. Each pair then gets a new row. The pair is written into whatever row is current
        // after addRow, so addRow is relied on to select the row it adds. Column 0 takes the first
        // value and column 1 the second.
        while (dlg.grid->rowCount() > 0) {
            dlg.grid->setCurrentCell(0, 0);
            dlg.deleteRow();
        }
        for (auto [x, y] : rows) {
            dlg.addRow();
            const int r = dlg.grid->currentRow();
            dlg.grid->item(r, 0)->setText(x);
            dlg.grid->item(r, 1)->setText(y);
        }
    }

    // The operation window whose status object is handed to every parameter window; it is built
    // with no parent.
    ui::ProbeOperationDialog operations{nullptr, 15000};
    // Read by the getter from `open` on every call. Setting it to true makes the window see no
    // probe from then on.
    bool gone = false;
};

// An emissivity of "abc" is marked and refused with a message naming the field, and the window
// turns to that field's page. Valid values stored in RAM then reach the simulated device and clear
// the mark.
TEST_F(ProbeParamsWindowTest, RefusedEntryThenAStoreInRamThatTheProbeFollows) {
    sim::TSimDevice& dev = host.addProbe("swl");
    auto window = open(dev);
    window->show();
    // The title starts with a fixed prefix and ends with the port the thread was opened on.
    EXPECT_TRUE(window->windowTitle().startsWith("Probe Parameters: "));
    EXPECT_TRUE(window->windowTitle().endsWith(" on COM1"));

    window->setFieldText(ParamField::Emissivity, "abc");
    EXPECT_TRUE(marked(window->fieldWidget(ParamField::Emissivity)));
    QString text;
    // Answers the next message box with Ok and keeps its text. This way the modal box raised by
    // the click does not block the test.
    test::answerNextMessageBox(QMessageBox::Ok, &text);
    window->storeRamButton->click();
    EXPECT_EQ(text, "The value you have entered for Emissivity is not a valid number.");
    // The page that holds the refused field is the one brought forward.
    EXPECT_EQ(window->pages->currentIndex(), int(ParamPage::Emissivity));

    window->setFieldText(ParamField::Emissivity, "0.5");
    window->setFieldText(ParamField::UserRate, "100");
    test::answerNextMessageBox(QMessageBox::Ok, &text);
    window->storeRamButton->click();
    EXPECT_EQ(text, "The parameters were stored in RAM.");
    EXPECT_FALSE(marked(window->fieldWidget(ParamField::Emissivity))) << "stored: mark gone";
    // The device itself holds the stored values. The single emissivity entered shows up as the y
    // value of the device's first emissivity entry.
    EXPECT_DOUBLE_EQ(dev.params().userRate, 100);
    ASSERT_FALSE(dev.params().emissivity.empty());
    EXPECT_DOUBLE_EQ(dev.params().emissivity.front().y, 0.5);
}

// Two rows are typed into the emissivity table editor. The second row's emissivity of 1.5 is
// outside 1e-06..1, so the first accept is refused and the dialog stays open. After the row is
// corrected to 0.9, the edit lands in the editor's edited set.
TEST_F(ProbeParamsWindowTest, TableEditorAddsRowsAndRefusesBadOnes) {
    sim::TSimDevice& dev = host.addProbe("swl");
    auto window = open(dev);
    // The handler runs once, on the next modal, which here is the table dialog opened by
    // editTable.
    test::onNextModal([](QWidget* w) {
        auto* dlg = static_cast<ui::ParamTableDialog*>(w);
        typeRows(*dlg, {{"600", "0.7"}, {"1400", "1.5"}});
        QString refused;
        test::answerNextMessageBox(QMessageBox::Ok, &refused);
        dlg->accept(); // 1.5 is no emissivity: the dialog stays open
        EXPECT_EQ(refused, "Row 2: Emissivity is not in the allowable range of 1e-06 to 1.");
        EXPECT_TRUE(dlg->isVisible());
        dlg->grid->item(1, 1)->setText("0.9");
        dlg->accept();
    });
    // editTable blocks in the dialog until the handler's second accept closes it.
    window->editTable(ParamTable::Emissivity);
    // The rows are read from the edited parameters, not the stored ones, and tableChanged reports
    // the difference.
    const auto& rows = window->editor().edited().FemissivityTable->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[1].Y, 0.9);
    EXPECT_TRUE(window->editor().tableChanged(ParamTable::Emissivity));
}

TEST_F(ProbeParamsWindowTest, AProbeThatGoesAwayDisablesStoring) {
    sim::TSimDevice& dev = host.addProbe("swl");
    auto window = open(dev);
    window->show();
    ASSERT_TRUE(window->storeRamButton->isEnabled());
    // From here on the window's getter returns null.
    gone = true;
    // Polls for up to 5000 ms until the RAM button is disabled. The checks after it report the
    // result if the wait ran out.
    test::spin(5000, [&] { return !window->storeRamButton->isEnabled(); });
    EXPECT_FALSE(window->storeRamButton->isEnabled());
    EXPECT_FALSE(window->storeEepromButton->isEnabled());
    EXPECT_FALSE(window->dumpButton->isEnabled());
    // All three store and dump buttons are off, and the status line carries the shared probe-gone
    // message.
    EXPECT_EQ(window->statusLabel->text().toStdString(), app::probeGoneMessage);
}

// Every page as the user sees it, saved for a look (also run under LC_ALL=de_DE.UTF-8).
TEST_F(ProbeParamsWindowTest, PagesRenderWithTheProbesValues) {
    // Sets a depth table of three rows, each with three values, before showing. This way the
    // tables page has content in the pictures.
    sim::TSimDevice& dev = host.addProbe("swl");
    auto window = open(dev);
    window->editor().setTableRows(ParamTable::Depth, {{500, 10, 0}, {1000, 30, 0}, {2000, 5, 0}});
    // Typed with a comma as the decimal mark. The test only records how the pages look with it and
    // makes no check on how it is read.
    window->setFieldText(ParamField::Transmission, "0,95");
    window->resize(720, 480);
    window->show();
    // The pictures go to test-output under the working directory, which mkpath creates when it is
    // missing. There is one file per page, numbered by tab index.
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    for (int i = 0; i < window->pages->count(); ++i) {
        window->pages->setCurrentIndex(i);
        // A 50 ms spin lets the newly current page lay out and paint before it is grabbed.
        test::spin(50);
        const QImage shot = window->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        shot.save(shots + QStringLiteral("/probe-params-%1.png").arg(i));
    }
    // Looks at every label for one whose whole text equals the stored serial number.
    bool found = false;
    for (const QLabel* l : window->findChildren<QLabel*>())
        found = found || l->text().toStdString() == window->editor().stored().strings.serialNumber;
    EXPECT_TRUE(found) << "the identity page shows the serial number";
}

// A dual-wavelength probe: its own pages appear, the analog table editor keeps the limits of
// the output, and every page (the hidden ones shown for the picture) is saved for a look.
TEST_F(ProbeParamsWindowTest, DualWavelengthPagesAndTheAnalogTableEditor) {
    // A dual-wavelength probe, whose extra pages and fields the window shows or hides by probe
    // type.
    sim::TSimDevice& dev = host.addProbe("dwl");
    auto window = open(dev);
    // ParamPage values are used directly as tab indices, here and below.
    const auto tabShown = [&](ParamPage page) { return window->pages->isTabVisible(int(page)); };
    EXPECT_TRUE(tabShown(ParamPage::Channel2));
    EXPECT_TRUE(tabShown(ParamPage::DualWavelength));
    EXPECT_FALSE(tabShown(ParamPage::Crossover));
    EXPECT_EQ(window->pages->tabText(int(ParamPage::Channel2)), "Channel 2 Parameters");
    // qobject_cast yields null unless the mode field is a combo box, so this checks the widget's
    // kind.
    EXPECT_TRUE(qobject_cast<QComboBox*>(window->fieldWidget(ParamField::DwlEmissivityMode)));
    EXPECT_FALSE(window->dump2Button->isHidden()) << "a V9 probe has a second EEPROM";

    // Typed before the table editor opens. After the editor closes, the text and its mark are
    // checked again to show the edit survived.
    window->setFieldText(ParamField::Transmission2, "0.9");
    QString title;
    // The output column accepts 0 to 10, so 10.5 in row 2 is refused and the dialog stays open.
    // After the row is set to exactly 10, the second accept closes it.
    test::onNextModal([&](QWidget* w) {
        auto* dlg = static_cast<ui::ParamTableDialog*>(w);
        title = dlg->windowTitle();
        typeRows(*dlg, {{"500", "0"}, {"2500", "10.5"}});
        QString refused;
        test::answerNextMessageBox(QMessageBox::Ok, &refused);
        dlg->accept();
        EXPECT_EQ(refused, "Row 2: Output (V) is not in the allowable range of 0 to 10.");
        dlg->grid->item(1, 1)->setText("10");
        dlg->accept();
    });
    window->editTable(ParamTable::AnalogVoltage);
    EXPECT_TRUE(title.startsWith("Analog Voltage Table for Probe: ")) << title.toStdString();
    EXPECT_TRUE(title.contains(
        "(" + QString::fromStdString(window->editor().stored().strings.serialNumber) + ") on COM"))
        << title.toStdString();
    // With outputs 0 and 10 in the table, the edited set's AnalogMax field reads "10".
    EXPECT_EQ(window->editor().edited().FAnalogVoltageTable->Count(), 2);
    EXPECT_TRUE(window->editor().tableChanged(ParamTable::AnalogVoltage));
    EXPECT_EQ(app::paramFieldText(window->editor().edited(), ParamField::AnalogMax), "10");

    EXPECT_EQ(window->enteredText(ParamField::Transmission2), "0.9") << "typed text kept";
    EXPECT_TRUE(marked(window->fieldWidget(ParamField::Transmission2)));
    // At its first size every tab the probe has is in view, none behind scroll arrows (the test
    // screen is 800 pixels wide: less than the captions need).
    window->show();
    test::spin(50);
    const QTabBar* tabs = window->pages->tabBar();
    // Hidden tabs are skipped. Each shown tab's rectangle must lie inside the bar's own rectangle,
    // meaning none sits behind the scroll arrows.
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) continue;
        EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << tabs->tabText(i).toStdString();
    }
    // A larger size for the pictures only; the tab check above used the window's first size.
    window->resize(760, 560);
    window->show();
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    for (ParamPage page :
         {ParamPage::Channel2, ParamPage::Peak, ParamPage::DualWavelength, ParamPage::Qualification,
          ParamPage::Crossover, ParamPage::Outputs, ParamPage::Tables}) {
        // Every listed page is made visible before its shot, including ones this probe hides, such
        // as Crossover. The file name carries the page's number.
        window->pages->setTabVisible(int(page), true);
        window->pages->setCurrentIndex(int(page));
        test::spin(50);
        const QImage shot = window->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        shot.save(shots + QStringLiteral("/probe-params-dwl-%1.png").arg(int(page)));
    }
}

// A V9 probe with its second head on: the head's own emissivity and averaging on the channel-2
// page and its tables on the tables page; the factory defaults, after the question, marked as
// changes. The pages are saved for a look.
TEST_F(ProbeParamsWindowTest, SecondHeadFieldsAndFactoryDefaults) {
    // A probe whose second head is on, so Channel2 carries the head's own fields.
    sim::TSimDevice& dev = host.addProbe("dualhead");
    auto window = open(dev);
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(window->pages->isTabVisible(int(ParamPage::Channel2)));
    window->pages->setCurrentIndex(int(ParamPage::Channel2));
    test::spin(50);
    EXPECT_TRUE(window->fieldWidget(ParamField::Emissivity2)->isVisible());
    EXPECT_TRUE(window->fieldWidget(ParamField::AverageDepth2)->isVisible());
    // shownNumber formats 0.95 the way the window does for the current locale. This keeps the
    // check valid under a locale with a comma decimal.
    EXPECT_EQ(window->enteredText(ParamField::Emissivity2), app::shownNumber(0.95))
        << "as the head holds it, in the user's number format";
    window->setFieldText(ParamField::Emissivity2, "0.8");

    QString question;
    // The defaults button asks first, and Ok accepts. Both emissivity fields then read "off" and
    // are marked as changes.
    test::answerNextMessageBox(QMessageBox::Ok, &question);
    window->defaultsButton->click();
    EXPECT_EQ(question.toStdString(), app::factoryDefaultsQuestion);
    EXPECT_EQ(window->enteredText(ParamField::Emissivity), "off");
    EXPECT_EQ(window->enteredText(ParamField::Emissivity2), "off");
    EXPECT_TRUE(marked(window->fieldWidget(ParamField::Emissivity)));
    EXPECT_TRUE(marked(window->fieldWidget(ParamField::Emissivity2)));
    // The device still has the second head's emissivity on, because defaults only change the
    // edited values until something is stored.
    ASSERT_TRUE(dev.secondHeadParams().emissivityOn()) << "nothing stored yet";

    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    for (ParamPage page : {ParamPage::Channel2, ParamPage::Tables}) {
        window->pages->setCurrentIndex(int(page));
        test::spin(50);
        window->grab().toImage().save(
            shots + QStringLiteral("/probe-params-second-head-%1.png").arg(int(page)));
    }
}

// "Apply to Graph/Log Data" sits on a dual-wavelength probe's own page and is marked when
// changed; its channel-2 page has no second-head fields.
TEST_F(ProbeParamsWindowTest, ApplyToGraphOnTheDualWavelengthPage) {
    sim::TSimDevice& dev = host.addProbe("dwl");
    auto window = open(dev);
    window->show();
    // Finds the flag's index by its caption. The loop stops only on a match, so the caption must
    // be in the list.
    size_t apply = 0;
    while (std::string(app::paramFlags()[apply].caption) != "Apply to Graph/Log Data")
        ++apply;
    window->pages->setCurrentIndex(int(ParamPage::DualWavelength));
    test::spin(50);
    QCheckBox* box = window->flagBox(apply);
    EXPECT_TRUE(box->isVisible());
    // Before any click, the box mirrors the editor's edited flag.
    EXPECT_EQ(box->isChecked(), window->editor().flag(apply));
    box->click();
    EXPECT_TRUE(marked(box));
    // After the click, the edited flag differs from the stored applyUserEmissToGraph, which stays
    // as it was until stored.
    EXPECT_NE(window->editor().flag(apply), window->editor().stored().applyUserEmissToGraph);
    window->pages->setCurrentIndex(int(ParamPage::Channel2));
    test::spin(50);
    // On this dual-wavelength probe, the Channel2 page does not show the second head's emissivity.
    EXPECT_FALSE(window->fieldWidget(ParamField::Emissivity2)->isVisible());
}

} // namespace
