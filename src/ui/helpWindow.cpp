/*
 * Builds the manual's window, a text browser that opens on the built-in Markdown home page with
 * Back, Contents and Close buttons wired to its history, and showHelp, which finds an owner's
 * existing help window by object name and reuses it instead of opening another.
 */
#include "ui/helpWindow.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace pyrolog::ui {

const char* const HelpWindow::homePage = "qrc:/docs/manual.md";

// Qt::Window makes this a top-level window of its own while its parent still owns it and deletes
// it with itself.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // showHelp looks the window up by this name; a different name would make each call open
    // another window.
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Pyrolog Help"));
    setMinimumSize(480, 360);
    resize(820, 680);
    m_browser = new QTextBrowser(this);
    // Links to the web open in the browser; the manual's own pages open here.
    m_browser->setOpenExternalLinks(true);
    m_browser->setSource(QUrl(QString::fromLatin1(homePage)), QTextDocument::MarkdownResource);
    auto* back = new QPushButton(QStringLiteral("&Back"), this);
    auto* home = new QPushButton(QStringLiteral("&Contents"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    // Starts disabled because there is no history yet; backwardAvailable enables it once a link
    // has been followed.
    back->setEnabled(false);
    connect(home, &QPushButton::clicked, m_browser, &QTextBrowser::home);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(home);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser, 1);
    layout->addLayout(buttons);
}

void showHelp(QWidget* owner) {
    auto* help = owner->findChild<HelpWindow*>(QStringLiteral("helpWindow"));
    if (!help) help = new HelpWindow(owner);
    help->show();
    help->raise();
    help->activateWindow();
}

} // namespace pyrolog::ui
