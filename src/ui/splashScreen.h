#pragma once
#include <QWidget>

namespace pyrolog::ui {

// The start-up picture: borderless, on top, centred; gone after 6 s or at a click or key.
class SplashScreen : public QWidget {
public:
    explicit SplashScreen(const QString& version);
    // A line under the version: what the start-up is doing.
    void setMessage(const QString& text);

protected:
    // A dialog of the program opened (the port setup at start-up, a question): the picture,
    // always on top, would hide it.
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override { hide(); }
    void keyPressEvent(QKeyEvent*) override { hide(); }

private:
    QString m_version;
    QString m_message;
};

} // namespace pyrolog::ui
