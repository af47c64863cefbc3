// The graph as one picture: files of each format, the key, the axis strip and the time labels;
// and the large read-out's font after the text grows.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextBrowser>

#include <random>

#include "graph/graphExport.h"
#include "graph/graphKey.h"
#include "graph/graphTestSupport.h"
#include "graph/graphView.h"
#include "ui/bigReadingWindow.h"
#include "ui/helpWindow.h"

using namespace pyrolog;
using graph::toQColor;

namespace {

struct PictureFixture : test::GraphFixture {
    graph::TChannelList list;
    app::GraphView view{list, settings};

    PictureFixture() {
        settings.SettimeUnits(2);
        settings.SettimeExtent(10);
        settings.dispLow = 0;
        settings.dispHigh = 1000;
    }
    // A channel of `values`, one reading per 10 ms, named `name`.
    graph::TRtGraphBuffer& add(const std::vector<float>& values, const std::string& name) {
        auto ch = std::make_unique<graph::TRtGraphBuffer>(
            data::makeRecording(
                graph::channelRecording(nullptr, false, list.Count(), settings, dir.str())),
            nullptr, false, graph::gtTemp, view.Scales, list.Count(), settings, config.get());
        std::vector<core::TDataPointV3> recs;
        for (size_t i = 0; i < values.size(); ++i)
            recs.push_back(test::reading(uint32_t(i * 10), values[i]));
        test::fill(*ch, recs);
        ch->probe_desc = name;
        list.Add(std::move(ch));
        return *list.Get(list.Count() - 1);
    }
    void show(int64_t points) {
        view.showRecording(points, 10);
        view.applyValueLimits();
    }
    QImage picture(int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        EXPECT_TRUE(view.paintPicture(p, w, h));
        return img;
    }
};

int countIn(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& want) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += want(img.pixel(x, y)) ? 1 : 0;
    return n;
}

} // namespace

TEST(GraphPicture, FilesOfEveryFormatOpenAtTheirSize) {
    PictureFixture f;
    f.add(std::vector<float>(1000, 500), "furnace");
    f.show(1000);
    auto paint = [&](QPainter& p, int w, int h) { return f.view.paintPicture(p, w, h); };
    const QSize size(640, 360);
    const QString png = QString::fromStdString(f.dir.file("g.png"));
    const QString svg = QString::fromStdString(f.dir.file("g.svg"));
    const QString pdf = QString::fromStdString(f.dir.file("g.PDF"));
    for (const QString& path : {png, svg, pdf})
        graph::writeGraphPicture(path, size, paint);
    EXPECT_EQ(QImageReader(png).size(), size);
    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    // Its width and height are written in millimetres at 96 pixels per inch, as CSS counts;
    // the drawing's own coordinates are the picture's pixels.
    EXPECT_EQ(renderer.viewBox(), QRect(QPoint(0, 0), size));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // 640 x 360 pixels of 1/96 inch are 480 x 270 points.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/MediaBox \\[0 0 480(\\.0+)? 270(\\.0+)?\\]"))
                    .match(QString::fromLatin1(bytes))
                    .hasMatch());

    const QString bad = QString::fromStdString(f.dir.file("g.bmp"));
    EXPECT_THROW(graph::writeGraphPicture(bad, size, paint), graph::EExportError);
    EXPECT_FALSE(QFile::exists(bad));
}

// The title block heads the picture: the recording's name, then a swatch in its line colour,
// the name and the unit of every shown channel with data; the plot under it carries no key.
TEST(GraphPicture, TitleBlockNamesTheRecordingAndTheShownChannels) {
    PictureFixture f;
    for (int c = 0; c < 3; ++c)
        f.add(std::vector<float>(1000, float(50 + c * 20)), "probe " + std::to_string(c));
    f.show(1000);
    f.view.setChannelShown(2, false);
    f.view.pictureTitle = QStringLiteral("run1.dat");
    const auto rows = f.view.keyRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, QStringLiteral("probe 1"));
    EXPECT_EQ(rows[1].unit, QStringLiteral("\u00B0C"));
    const QImage img = f.picture(800, 400);
    int block = 0;
    {
        QImage scratch(10, 10, QImage::Format_RGB32);
        QPainter p(&scratch);
        block = graph::drawTitleBlock(p, "run1.dat", rows, 800, Qt::black, false);
    }
    ASSERT_GT(block, 20);
    ASSERT_LT(block, 100);
    for (int c = 0; c < 3; ++c) {
        const QRgb want = toQColor(f.list.Get(c)->graphColors[graph::lcTemp]).rgb();
        auto same = [&](QRgb p) { return (p & 0xFFFFFF) == (want & 0xFFFFFF); };
        const int inBlock = countIn(img, QRect(0, 0, 800, block), same);
        if (c < 2)
            EXPECT_GE(inBlock, 60) << "channel " << c;
        else
            EXPECT_EQ(inBlock, 0) << "hidden channel " << c;
        // The plot's top right corner, where a key used to lie, is free (the lines run far
        // below it).
        EXPECT_EQ(countIn(img, QRect(500, block, 300, 100), same), 0) << "channel " << c;
    }
    // The texts are texts in a drawing: the title, the names and units.
    const QString svg = QString::fromStdString(f.dir.file("titled.svg"));
    graph::writeGraphPicture(svg, QSize(800, 400), [&](QPainter& p, int w, int h) {
        return f.view.paintPicture(p, w, h);
    });
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString drawing = QString::fromUtf8(file.readAll());
    // (The writer spells the degree sign as a character reference.)
    drawing.replace(QStringLiteral("&#176;"), QStringLiteral("\u00B0"))
        .replace(QStringLiteral("&#xb0;"), QStringLiteral("\u00B0"));
    for (const char* text : {"run1.dat", "probe 0 \u00B0C", "probe 1 \u00B0C"})
        EXPECT_TRUE(drawing.contains(QString::fromUtf8(text))) << text << drawing.toStdString();
    EXPECT_FALSE(drawing.contains(QStringLiteral("probe 2")));

    // 64 channels wrap into rows and still leave the graph most of the picture.
    std::vector<graph::KeyEntry> many(64, rows[0]);
    QImage scratch(10, 10, QImage::Format_RGB32);
    QPainter p(&scratch);
    const int tall = graph::drawTitleBlock(p, "run1.dat", many, 800, Qt::black, false);
    EXPECT_GT(tall, block + 3 * QFontMetrics(p.font()).height());
    EXPECT_LT(tall, 200);

    // A run's picture names the time it started.
    f.view.pictureTitle.clear();
    f.view.startRun(10);
    EXPECT_TRUE(f.view.titleText().startsWith(QStringLiteral("Run started 20")))
        << f.view.titleText().toStdString();
}

// The strip's title and labels stay inside the strip on both kinds of axis, and time labels are
// drawn over a trace that runs through them.
TEST(GraphPicture, AxisLabelsStayInTheirStripAndTimeLabelsOverTheTraces) {
    PictureFixture f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> low(0, 60); // the lowest 6 % of the range
    std::vector<float> values(20000);
    for (float& v : values)
        v = low(rng);
    f.add(values, "kiln");
    f.show(1000); // a page of 1000 records on 400 pixels: drawn as an envelope
    for (graph::TGraphType type : {graph::gtTemp, graph::gtCurrent}) {
        SCOPED_TRACE(int(type));
        f.view.changeGraphType(type);
        const QFont font;
        const int lw = graph::legendStripWidth(QFontMetrics(font));
        // The strip's image reaches 40 rows below the strip: a label cut at the strip's bottom
        // would run into them.
        QImage g(400, 300, QImage::Format_RGB32), l(lw + 40, 340, QImage::Format_RGB32);
        g.fill(Qt::white);
        l.fill(Qt::white);
        {
            QPainter pg(&g), pl(&l);
            pl.setFont(font);
            ASSERT_TRUE(f.view.paintTo(pg, pl, 400, 300, lw));
        }
        auto dark = [](QRgb p) { return qGray(p) < 160; };
        EXPECT_GT(countIn(l, QRect(0, 0, lw, 300), dark), 40);      // title and labels
        EXPECT_EQ(countIn(l, QRect(lw, 0, 40, 300), dark), 0);      // nothing beyond
        EXPECT_EQ(countIn(l, QRect(0, 300, lw + 40, 40), dark), 0); // the lowest label whole
        if (type == graph::gtTemp) {
            // The time labels' band at the bottom: black text over the envelope.
            const int band = QFontMetrics(QFont(font.family(), 12, QFont::Bold)).height();
            EXPECT_GT(countIn(g, QRect(0, 300 - band, 400, band),
                              [](QRgb p) { return (p & 0xFFFFFF) == 0; }),
                      60);
        }
    }
}

TEST(BigReadingWindow, RefitsWhenTheTextGetsLonger) {
    ui::TBigReadingForm big(QStringLiteral("COM1"));
    big.resize(300, 200);
    big.setReading("");
    big.setReading("1542.43");
    QFont font = big.font();
    font.setPointSize(big.fontSize());
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(QStringLiteral("1542.43")), big.width());
    EXPECT_GT(big.fontSize(), 12);
}

// Help/Contents: the manual and its pictures come from inside the program.
TEST(HelpWindow, ShowsTheManualWithItsPictures) {
    QWidget owner;
    ui::showHelp(&owner);
    auto* help = owner.findChild<ui::HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->browser()->toPlainText().contains(QStringLiteral("Pyrolog manual")));
    const QVariant picture = help->browser()->loadResource(
        QTextDocument::ImageResource, QUrl(QStringLiteral("images/main-window-running.png")));
    EXPECT_FALSE(QImage::fromData(picture.toByteArray()).isNull());
    ui::showHelp(&owner); // a second call brings the same window forward
    EXPECT_EQ(owner.findChildren<ui::HelpWindow*>().size(), 1);
    help->close();
}
