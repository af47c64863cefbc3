#pragma once
// Writes a picture of the graph to a file, as PNG, SVG or PDF by the file's extension. The caller
// paints: the same drawing serves the window, printing and pyrolog-cli.

#include <QSize>
#include <QString>

#include <functional>
#include <stdexcept>

class QPainter;

namespace pyrolog::graph {

class EExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PictureFormat { png, svg, pdf };

// The format named by the file's extension (case-insensitive); false when it names none.
bool pictureFormatOf(const QString& path, PictureFormat& format);

// Paints width x height (in pixels of 1/96 inch) through `paint` into the file. Raises
// EExportError naming the file when the extension is unknown or the file cannot be written.
using PicturePainter = std::function<bool(QPainter& p, int width, int height)>;
void writeGraphPicture(const QString& path, QSize size, const PicturePainter& paint);

} // namespace pyrolog::graph
