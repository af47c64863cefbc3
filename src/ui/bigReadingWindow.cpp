#include "ui/bigReadingWindow.h"

#include <QFontMetrics>
#include <QPainter>

namespace pyrolog::ui {

TBigReadingForm::TBigReadingForm(const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(title);
    resize(320, 120);
}

void TBigReadingForm::setReading(const std::string& text) {
    const QString t = QString::fromStdString(text);
    // A longer text ("1542.43" after "") needs a smaller font, a shorter one may take a larger.
    const bool lengthChanged = t.size() != m_text.size();
    m_text = t;
    if (m_sizeStale || lengthChanged) fitFont();
    redraw();
}

void TBigReadingForm::fitFont() {
    QFont f = font();
    int size = 12;
    // Grows until the text reaches the client width or height; readings change a digit at a
    // time, so the walk is short after the first fit.
    for (; size < 2000; ++size) {
        f.setPointSize(size);
        const QFontMetrics fm(f);
        if (fm.horizontalAdvance(m_text) >= width() || fm.height() >= height()) break;
    }
    m_fontSize = std::max(12, size - 1);
    m_sizeStale = false;
    m_lastFit.start();
}

void TBigReadingForm::redraw() {
    if (m_image.size() != size()) m_image = QImage(size(), QImage::Format_RGB32);
    m_image.fill(palette().color(QPalette::Window));
    QPainter p(&m_image);
    QFont f = font();
    f.setPointSize(m_fontSize);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(m_image.rect(), Qt::AlignCenter, m_text);
    p.end();
    update();
}

void TBigReadingForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_image);
}

void TBigReadingForm::resizeEvent(QResizeEvent*) {
    // Fitting measures many font sizes; a drag of the frame would do it on every step.
    if (!m_lastFit.isValid() || m_lastFit.elapsed() >= 500)
        fitFont();
    else
        m_sizeStale = true;
    redraw();
}

} // namespace pyrolog::ui
