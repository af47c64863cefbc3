/*
 * Saves the graph picture to a file or prints it. In both cases the picture is drawn through the
 * view's paintPicture. Saving suggests a time-stamped name in the remembered folder, makes sure
 * the name has a known extension and remembers the folder. It then lets graph::writeGraphPicture
 * call back into the view. Printing paints once into the printable area of the chosen page.
 */
#include "ui/graphOutput.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "core/prbConfig.h"
#include "graph/graphExport.h"
#include "graph/graphView.h"

namespace pyrolog::ui {

void saveGraphImage(app::GraphView& view, QWidget* parent, int width, int height) {
    auto& cfg = core::config();
    // The folder stored in [Main] "GraphImageDir" is used only while it still exists; otherwise
    // the current directory is used.
    QString dir = QString::fromStdString(
        cfg.readString("Main", "GraphImageDir", QDir::currentPath().toStdString()));
    if (!QDir(dir).exists()) dir = QDir::currentPath();
    const QString suggested = QDir(dir).filePath(
        QStringLiteral("graph %1.png")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"))));
    QString chosenFilter;
    QString file = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save Graph Image"), suggested,
        QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"),
        &chosenFilter);
    if (file.isEmpty()) return;
    graph::PictureFormat format{};
    // A name such as "run1" saved with the SVG filter becomes "run1.svg". A filter with neither
    // "svg" nor "pdf" in its text gives ".png".
    if (!graph::pictureFormatOf(file, format)) {
        // No known extension: the one of the chosen filter.
        const QString ext = chosenFilter.contains(QLatin1String("svg"))   ? QStringLiteral(".svg")
                            : chosenFilter.contains(QLatin1String("pdf")) ? QStringLiteral(".pdf")
                                                                          : QStringLiteral(".png");
        file += ext;
    }
    // The folder is stored before writing, so it is kept even when the write fails.
    cfg.writeString("Main", "GraphImageDir", QFileInfo(file).absolutePath().toStdString());
    try {
        // The picture is at least 320 by 200: a 250 by 150 graph gives a 320 by 200 file.
        graph::writeGraphPicture(
            file, QSize(std::max(width, 320), std::max(height, 200)),
            [&view](QPainter& p, int w, int h) { return view.paintPicture(p, w, h); });
    } catch (const std::exception& e) {
        QMessageBox::warning(parent, QStringLiteral("Save Graph Image"),
                             QString::fromUtf8(e.what()));
    }
}

void printGraph(app::GraphView& view, QWidget* parent) {
    // Screen resolution: the picture's pixels, fonts and lines keep the proportions they have on
    // the screen, and the page's pixels fill the page.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("Pyrolog graph"));
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter p;
    if (!p.begin(&printer)) {
        QMessageBox::warning(parent, QStringLiteral("Print"),
                             QStringLiteral("The printer could not be started."));
        return;
    }
    // The printable area in device pixels at the printer's resolution; the view lays out the whole
    // picture at that width and height.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    view.paintPicture(p, page.width(), page.height());
    p.end();
}

} // namespace pyrolog::ui
