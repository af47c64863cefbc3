/*
 * Borderless start-up window that paints itself: a gradient, the program name, the version and the
 * latest status message. It centres itself on the primary screen and hides after six seconds. It
 * also hides when a click, a key press or a modal window blocks it.
 */
#include "ui/splashScreen.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace pyrolog::ui {

SplashScreen::SplashScreen(const QString& version)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_version(version) {
    // With delete-on-close off, hiding or closing never frees the widget; its owner keeps it and
    // deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(420, 220);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The timer is bound to this widget, so it is dropped if the widget is destroyed before the
    // six seconds are up.
    QTimer::singleShot(6000, this, &QWidget::hide);
}

void SplashScreen::setMessage(const QString& text) {
    m_message = text;
    // repaint() paints at once instead of queuing an update, so the message appears even while
    // start-up work keeps the event loop busy.
    if (isVisible()) repaint();
}

bool SplashScreen::event(QEvent* e) {
    // Qt sends WindowBlocked when a modal window blocks this one.
    if (e->type() == QEvent::WindowBlocked) hide();
    return QWidget::event(e);
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient glow(0, 0, width(), height());
    glow.setColorAt(0, QColor(40, 10, 0));
    glow.setColorAt(1, QColor(200, 70, 0));
    p.fillRect(rect(), glow);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(28);
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect().adjusted(0, 40, 0, -80), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Pyrolog"));
    f.setPointSize(11);
    f.setBold(false);
    p.setFont(f);
    p.drawText(rect().adjusted(0, 0, 0, -40), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("Version: ") + m_version);
    f.setPointSize(9);
    p.setFont(f);
    // The message is kept within the width minus 10 px on each side; a longer one loses its middle
    // and keeps both ends.
    p.drawText(rect().adjusted(10, 0, -10, -14), Qt::AlignHCenter | Qt::AlignBottom,
               QFontMetrics(f).elidedText(m_message, Qt::ElideMiddle, width() - 20));
}

} // namespace pyrolog::ui
