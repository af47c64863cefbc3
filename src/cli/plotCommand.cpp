/*
 * Draws a recording into a PNG, SVG or PDF picture the way the graph window would show it. parse
 * checks every argument, and the output extension, before the recording is opened read-only. Each
 * opened channel then becomes a viewer channel whose scratch files go to a temporary folder. The
 * time page is set from --range, and the page is drawn once into an off-screen image so that each
 * channel reports the lowest and highest values it reached. Those values, with a margin, become
 * the value axis before writeGraphPicture draws the same view into the output file.
 */
#include "cli/plotCommand.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli/cliCommand.h"
#include "core/globals.h"
#include "data/recording.h"
#include "graph/dispChannels.h"
#include "graph/graphExport.h"
#include "graph/graphView.h"

namespace pyrolog::cli {

void plotHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli plot FILE.dat --out PICTURE.png|.svg|.pdf [--range A:B]\n"
           "                        [--type temperature|current|electronics|peak] [--size WxH]\n\n"
           "Draws a recording as the graph of the window shows it (value axis, time axis, key)\n"
           "into a picture; the extension chooses the format. --range gives the seconds from the\n"
           "recording's first reading to show (either end may be left out: 10:, :60); without it\n"
           "the whole recording is drawn. The value axis fits the values drawn. --size is in\n"
           "pixels (1/96 inch), 1200x600 unless given.\n";
}

namespace {

struct PlotOptions {
    std::string recording, out;
    double from = 0, to = -1; // seconds; to < 0: the end
    graph::TGraphType type = graph::gtTemp;
    int width = 1200, height = 600;
};

// The whole text must be one finite, non-negative number. "10s" stops after two of its three
// characters and is refused. Text that std::stod cannot convert throws; the catch sets used to 0
// so it ends in the same usage error.
double secondsOf(const std::string& text) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(v) || v < 0)
        throw EUsageError("--range takes seconds A:B with 0 <= A < B");
    return v;
}

// A word not starting with '-' is the recording, and a second such word is refused. Checks that
// need all options, such as the recording, --out and its extension, run after the loop.
PlotOptions parse(const std::vector<std::string>& args) {
    PlotOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--out") {
            o.out = optionValue(args, i);
        } else if (a == "--range") {
            const std::string r = optionValue(args, i);
            const auto colon = r.find(':');
            if (colon == std::string::npos) throw EUsageError("--range takes seconds A:B");
            // Only the first colon splits: "10:" gives from 10 and to -1 (the end), ":60" gives 0
            // to 60. "1:2:3" fails because "2:3" is not wholly a number.
            const std::string a0 = r.substr(0, colon), b0 = r.substr(colon + 1);
            o.from = a0.empty() ? 0 : secondsOf(a0);
            o.to = b0.empty() ? -1 : secondsOf(b0);
            // Only a given end is checked here, so "5:5" is refused. A start past the recording's
            // end is caught later, once the length is known.
            if (o.to >= 0 && !(o.to > o.from))
                throw EUsageError("--range takes seconds A:B with 0 <= A < B");
        } else if (a == "--type") {
            const std::string t = optionValue(args, i);
            if (t == "temperature")
                o.type = graph::gtTemp;
            else if (t == "current")
                o.type = graph::gtCurrent;
            else if (t == "electronics")
                o.type = graph::gtAmbient;
            else if (t == "peak")
                o.type = graph::gtPeakTemp;
            else
                throw EUsageError("--type is one of temperature, current, electronics, peak");
        } else if (a == "--size") {
            const std::string s = optionValue(args, i);
            int w = 0, h = 0;
            char x = 0, rest = 0;
            // Exactly "WxH" gives three conversions: "800x600" fills w, x and h. Trailing text
            // such as "800x600px" fills rest too and makes four, which is refused, as is "800"
            // with one.
            if (std::sscanf(s.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w < 100 ||
                h < 100 || w > 20000 || h > 20000)
                throw EUsageError("--size takes WxH in pixels, each 100 to 20000");
            o.width = w;
            o.height = h;
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else if (o.recording.empty()) {
            o.recording = a;
        } else {
            throw EUsageError("one recording at a time");
        }
    }
    if (o.recording.empty()) throw EUsageError("which recording?");
    if (o.out.empty()) throw EUsageError("--out PICTURE is needed");
    // The format found here is thrown away. Only the check matters, so a bad extension fails
    // before any file is opened.
    graph::PictureFormat f{};
    if (!graph::pictureFormatOf(QString::fromStdString(o.out), f))
        throw EUsageError("--out must end in .png, .svg or .pdf");
    return o;
}

} // namespace

int runPlotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const PlotOptions o = parse(args);
    data::OpenOptions openOptions;
    openOptions.allowRewrite = false; // inspection leaves the files as they are
    data::OpenedRecording rec = data::openRecording(o.recording, openOptions);
    // Errors and warnings are reported but do not stop the command; whatever channels did open are
    // drawn.
    for (const std::string& e : rec.errors)
        err << o.recording << ": " << e << "\n";
    for (const std::string& w : rec.warnings)
        err << o.recording << ": " << w << "\n";

    // The channels as the viewer builds them; what they write goes to a throw-away folder.
    core::globals().viewFileMode = true;
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw std::runtime_error("Cannot create a temporary folder");
    graph::TGraphParams settings;
    settings.SetgraphType(o.type);
    graph::TChannelList channels;
    app::GraphView view(channels, settings);
    int64_t points = 0;
    // readSavedFile takes the opened channel's data by move. points ends as the longest channel's
    // count, which sizes the page.
    for (auto& opened : rec.channels) {
        auto channel = std::make_unique<graph::TRtGraphBuffer>(
            data::makeRecording(graph::channelRecording(nullptr, false, opened.index, settings,
                                                        scratch.path().toStdString())),
            nullptr, false, o.type, view.Scales, opened.index, settings, nullptr);
        channel->readSavedFile(std::move(opened));
        channel->changeType(o.type, o.type == graph::gtCurrent);
        points = std::max<int64_t>(points, channel->pointCount());
        channels.Add(std::move(channel));
    }
    if (points == 0) throw std::runtime_error(o.recording + " holds no readings to draw");

    // The page: the range asked for, in seconds.
    const double msPerPoint = rec.msPerPoint > 0 ? rec.msPerPoint : 1000;
    const double total = double(points) * msPerPoint / 1000;
    // The end is clamped to the recording: with total 1000, "900:2000" draws 900 to 1000 s, and
    // "1200:" leaves to 1000 and is refused below.
    const double to = o.to < 0 ? total : std::min(o.to, total);
    if (!(to > o.from)) throw EUsageError("--range starts after the recording ends");
    view.showRecording(points, msPerPoint);
    view.pictureTitle = QFileInfo(QString::fromStdString(o.recording)).fileName();
    settings.xautoUnits = true;
    settings.SettimeUnits(2);
    // The page spans at least three points: at 200 ms per point, a range shorter than 0.6 s is
    // widened to 0.6 s.
    settings.SettimeExtent(std::max(to - o.from, 3 * msPerPoint / 1000));
    view.setTimeBase(msPerPoint);
    // The first point shown is from seconds in points: 10 s at 200 ms is point 50, capped at the
    // last point.
    view.leftPoint = std::min<int64_t>(int64_t(o.from * 1000 / msPerPoint), points - 1);

    // The value axis fits what one drawing of the page reaches.
    const QSize size(o.width, o.height);
    {
        // Each channel is initialised, then the page is drawn once so low and hi cover what it
        // shows. The block frees the painter and image before the real picture is written.
        QImage probe(size, QImage::Format_RGB32);
        QPainter p(&probe);
        for (int i = 0; i < channels.Count(); ++i)
            channels.Get(i)->init();
        view.paintPicture(p, size.width(), size.height());
    }
    // If no channel reported values, lo stays above hi. In that case, or with values at or beyond
    // ±1e12, the value limits are left as settings had them.
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < channels.Count(); ++i) {
        lo = std::min(lo, channels.Get(i)->low);
        hi = std::max(hi, channels.Get(i)->hi);
    }
    if (lo <= hi && lo > -1.0e12 && hi < 1.0e12) {
        // The margin is a tenth of the span, at least 0.05 for current and 1.0 otherwise. For
        // example, 20 to 220 gives 0 to 240, and a flat 4.0 current gives 3.95 to 4.05.
        const double margin = std::max((hi - lo) * 0.1, o.type == graph::gtCurrent ? 0.05 : 1.0);
        settings.dispLow = lo - margin;
        settings.dispHigh = hi + margin;
        view.applyValueLimits();
    }
    // writeGraphPicture chooses the format from the extension and calls back into the same view to
    // draw.
    graph::writeGraphPicture(QString::fromStdString(o.out), size,
                             [&](QPainter& p, int w, int h) { return view.paintPicture(p, w, h); });
    out << "Wrote " << o.out << " (" << o.width << "x" << o.height << ", " << channels.Count()
        << " channel" << (channels.Count() == 1 ? "" : "s") << ", " << o.from << " s to " << to
        << " s)\n";
    return 0;
}

} // namespace pyrolog::cli
