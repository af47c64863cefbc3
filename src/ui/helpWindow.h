#pragma once
// The manual, shown by Help/Contents and F1: the Markdown pages of docs/, built into the program.

#include <QWidget>

class QTextBrowser;

namespace pyrolog::ui {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // The page shown first.
    static const char* const homePage;
    QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser;
};

// Opens the one help window of `owner`, or brings it to the front.
void showHelp(QWidget* owner);

} // namespace pyrolog::ui
