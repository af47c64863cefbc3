/*
 * Declares two QDialog subclasses for editing an axis range: one with low and high spin boxes, and
 * one with start and end spin boxes plus a unit combo box and an automatic-units check box. Each
 * keeps a copy of the range it opened with in m_range and overrides accept.
 */
#pragma once
// The two small windows behind "Zoom Vertical..." and "Zoom Horizontal...".

#include <QDialog>

#include "graph/graphView.h"

class QDoubleSpinBox;
class QComboBox;
class QCheckBox;

namespace pyrolog::ui {

class VerticalZoomDialog : public QDialog {
public:
    VerticalZoomDialog(const app::VerticalZoom& range, QWidget* parent = nullptr);
    double low() const;
    double high() const;

private:
    void accept() override;
    app::VerticalZoom m_range;
    QDoubleSpinBox *m_low, *m_high;
};

class HorizontalZoomDialog : public QDialog {
public:
    HorizontalZoomDialog(const app::HorizontalZoom& range, QWidget* parent = nullptr);
    double start() const;
    double end() const;
    int unit() const;
    bool autoUnits() const;

private:
    void accept() override;
    app::HorizontalZoom m_range;
    QDoubleSpinBox *m_start, *m_end;
    QComboBox* m_unit;
    QCheckBox* m_auto;
};

} // namespace pyrolog::ui
