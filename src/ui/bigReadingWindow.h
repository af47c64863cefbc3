#pragma once
// The large read-out of one channel: its current reading as large as the window allows.

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include "graph/dispChannels.h"

namespace pyrolog::ui {

class TBigReadingForm : public QWidget, public graph::BigReadingSink {
public:
    explicit TBigReadingForm(const QString& title, QWidget* parent = nullptr);

    void setReading(const std::string& text) override;
    QString text() const { return m_text; }
    int fontSize() const { return m_fontSize; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The largest size from 12 points up whose text still fits the client area.
    void fitFont();
    void redraw();

    QString m_text;
    int m_fontSize = 12;
    bool m_sizeStale = true;
    QElapsedTimer m_lastFit;
    QImage m_image;
};

} // namespace pyrolog::ui
