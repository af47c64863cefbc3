/*
 * Two modal range editors. The vertical one edits low and high of an `app::VerticalZoom`, in
 * decades of amperes on a logarithmic axis, and refuses OK unless high exceeds low. The horizontal
 * one edits start, end and unit, and refuses OK when the span is shorter than the range's
 * `minSpan`. Callers read the values through the accessors after `exec()`.
 */
#include "ui/zoomDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>

#include <cmath>

namespace pyrolog::ui {

namespace {
QDoubleSpinBox* spin(double lo, double hi, double v, int decimals) {
    auto* s = new QDoubleSpinBox;
    s->setDecimals(decimals);
    s->setRange(lo, hi);
    s->setValue(v);
    return s;
}
QDialogButtonBox* okCancel(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}
} // namespace

// A range as the window shows it, in its unit (a current axis, kept in decades, in amperes).
static QString rangeText(double low, double high, const app::VerticalZoom& r) {
    // On a logarithmic axis the decades are shown as amperes: low -3 and high 1 read "0.001 to 10
    // A".
    if (r.log)
        return QStringLiteral("%1 to %2 A")
            .arg(std::pow(10.0, low), 0, 'g', 3)
            .arg(std::pow(10.0, high), 0, 'g', 3);
    return QStringLiteral("%1 to %2 %3").arg(low, 0, 'f', 1).arg(high, 0, 'f', 1).arg(r.unit);
}

// A current range is entered in decades of amperes (log10 A).
VerticalZoomDialog::VerticalZoomDialog(const app::VerticalZoom& r, QWidget* parent)
    : QDialog(parent), m_range(r) {
    setWindowTitle(QStringLiteral("Zoom Vertical"));
    auto* form = new QFormLayout(this);
    // Both boxes are bounded by the absolute limits; the decades get four decimals, a linear unit
    // two.
    m_low = spin(r.absLow, r.absHigh, r.low, r.log ? 4 : 2);
    m_high = spin(r.absLow, r.absHigh, r.high, r.log ? 4 : 2);
    const QString suffix = r.log ? QStringLiteral(" log10 A") : QLatin1Char(' ') + r.unit;
    m_low->setSuffix(suffix);
    m_high->setSuffix(suffix);
    form->addRow(QStringLiteral("Low:"), m_low);
    form->addRow(QStringLiteral("High:"), m_high);
    auto* axis = new QLabel(rangeText(r.axisLow, r.axisHigh, r));
    axis->setObjectName(QStringLiteral("axisRange"));
    form->addRow(QStringLiteral("Axis range:"), axis);
    auto* limits = new QLabel(rangeText(r.absLow, r.absHigh, r));
    limits->setObjectName(QStringLiteral("absoluteLimits"));
    form->addRow(QStringLiteral("Limits:"), limits);
    if (r.log) form->addRow(new QLabel(QStringLiteral("Logarithmic axis")));
    form->addRow(okCancel(this));
}

double VerticalZoomDialog::low() const {
    return m_low->value();
}
double VerticalZoomDialog::high() const {
    return m_high->value();
}

void VerticalZoomDialog::accept() {
    // Equal values are refused as well, not just low above high.
    if (!(high() > low())) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Low must be less than High."));
        return;
    }
    QDialog::accept();
}

HorizontalZoomDialog::HorizontalZoomDialog(const app::HorizontalZoom& r, QWidget* parent)
    : QDialog(parent), m_range(r) {
    setWindowTitle(QStringLiteral("Zoom Horizontal"));
    auto* form = new QFormLayout(this);
    m_start = spin(0, 1e9, r.start, 3);
    m_end = spin(0, 1e9, r.end, 3);
    m_unit = new QComboBox;
    m_unit->addItems(
        {QStringLiteral("Hours"), QStringLiteral("Minutes"), QStringLiteral("Seconds")});
    // The index order 0 hours, 1 minutes, 2 seconds must match the `scale` table in `accept()`.
    m_unit->setCurrentIndex(r.unit);
    m_auto = new QCheckBox(QStringLiteral("Automatic units"));
    m_auto->setChecked(r.autoUnits);
    form->addRow(QStringLiteral("Start:"), m_start);
    form->addRow(QStringLiteral("End:"), m_end);
    form->addRow(QStringLiteral("Units:"), m_unit);
    form->addRow(m_auto);
    form->addRow(okCancel(this));
}

double HorizontalZoomDialog::start() const {
    return m_start->value();
}
double HorizontalZoomDialog::end() const {
    return m_end->value();
}
int HorizontalZoomDialog::unit() const {
    return m_unit->currentIndex();
}
bool HorizontalZoomDialog::autoUnits() const {
    return m_auto->isChecked();
}

void HorizontalZoomDialog::accept() {
    // The smallest span is three points, given in the unit the window opened with.
    const double scale[3] = {3600.0, 60.0, 1.0};
    // The span is converted into the opening unit. Opened in minutes (index 1) with 0 to 2 hours
    // (index 0) entered, the span is 2 × 3600 / 60 = 120.
    const double span = (end() - start()) * scale[unit()] / scale[m_range.unit];
    // An end before the start gives a negative span and is refused like a short one.
    if (!(span >= m_range.minSpan)) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The span must be at least %1.").arg(m_range.minSpan));
        return;
    }
    QDialog::accept();
}

} // namespace pyrolog::ui
