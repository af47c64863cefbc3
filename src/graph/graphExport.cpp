/*
 * Checks the target's extension and size, paints the caller's drawing through a QPainter into an
 * in-memory buffer as a PNG image, an SVG document or a one-page PDF, then writes that buffer to
 * the file in a single call. pictureFormatOf maps the extension, and writeGraphPicture calls it
 * first, so an unknown name fails before anything is drawn. Every failure leaves through fail as
 * an EExportError whose message names the path.
 */
#include "graph/graphExport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include "platform/wholeFile.h"

namespace pyrolog::graph {

namespace {
constexpr int pixelsPerInch = 96;

// Throws on every call; the path comes first and the reason after, so callers pass only the
// reason.
[[noreturn]] void fail(const QString& path, const QString& why) {
    throw EExportError(
        QStringLiteral("Cannot write the graph to %1: %2").arg(path, why).toStdString());
}
} // namespace

bool pictureFormatOf(const QString& path, PictureFormat& format) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png"))
        format = PictureFormat::png;
    else if (ext == QLatin1String("svg"))
        format = PictureFormat::svg;
    else if (ext == QLatin1String("pdf"))
        format = PictureFormat::pdf;
    else
        return false;
    return true;
}

void writeGraphPicture(const QString& path, QSize size, const PicturePainter& paint) {
    PictureFormat format{};
    if (!pictureFormatOf(path, format))
        fail(path, QStringLiteral("the name must end in .png, .svg or .pdf"));
    if (size.width() < 1 || size.height() < 1) fail(path, QStringLiteral("empty picture"));
    // Drawn into memory, then written with every write checked: a full disk gives an error, never
    // a cut or empty picture.
    QBuffer picture;
    // Opened with no byte array set, so the buffer writes into its own internal array, read back
    // by picture.data() below.
    picture.open(QIODevice::WriteOnly);
    bool painted = false;
    switch (format) {
    case PictureFormat::png: {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            painted = paint(p, size.width(), size.height());
        }
        // When paint returns false, encoding is skipped; the check after the switch reports it.
        if (painted && !image.save(&picture, "PNG"))
            fail(path, QStringLiteral("the picture could not be encoded"));
        break;
    }
    case PictureFormat::svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&picture);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(pixelsPerInch);
        svg.setTitle(QStringLiteral("Pyrolog graph"));
        // This painter is destroyed at the end of the case, which finishes the SVG output in the
        // buffer before picture.close and the file write.
        QPainter p(&svg);
        painted = paint(p, size.width(), size.height());
        break;
    }
    case PictureFormat::pdf: {
        QPdfWriter pdf(&picture);
        pdf.setResolution(pixelsPerInch);
        // The page is the pixel size in points at 72 per inch with no margins: 960 x 480 pixels at
        // 96 per inch become a 720 x 360 point page, so the painted area fills it exactly.
        pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(size) * 72.0 / pixelsPerInch,
                                                QPageSize::Point, QString(), QPageSize::ExactMatch),
                                      QPageLayout::Portrait, QMarginsF()));
        pdf.setTitle(QStringLiteral("Pyrolog graph"));
        pdf.setCreator(QStringLiteral("Pyrolog"));
        QPainter p(&pdf);
        painted = paint(p, size.width(), size.height());
        break;
    }
    }
    // In every format a false return from paint fails here, and no file is written.
    if (!painted) fail(path, QStringLiteral("there is nothing to draw"));
    picture.close();
    std::string error;
    // writeWholeFile's own error text becomes the reason in the message.
    if (!platform::writeWholeFile(path.toStdString(), picture.data().toStdString(), error))
        fail(path, QString::fromStdString(error));
}

} // namespace pyrolog::graph
