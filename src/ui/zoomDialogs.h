#pragma once
// The two small windows behind "Zoom Vertical..." and "Zoom Horizontal...".

#include <QDialog>

#include "graph/graphView.h"

class QDoubleSpinBox;
class QComboBox;
class QCheckBox;

namespace pyrolog::ui {

class TVerticalZoomDialog : public QDialog {
public:
    TVerticalZoomDialog(const app::TVerticalZoom& range, QWidget* parent = nullptr);
    double low() const;
    double high() const;

private:
    void accept() override;
    app::TVerticalZoom m_range;
    QDoubleSpinBox *m_low, *m_high;
};

class THorizontalZoomDialog : public QDialog {
public:
    THorizontalZoomDialog(const app::THorizontalZoom& range, QWidget* parent = nullptr);
    double start() const;
    double end() const;
    int unit() const;
    bool autoUnits() const;

private:
    void accept() override;
    app::THorizontalZoom m_range;
    QDoubleSpinBox *m_start, *m_end;
    QComboBox* m_unit;
    QCheckBox* m_auto;
};

} // namespace pyrolog::ui
