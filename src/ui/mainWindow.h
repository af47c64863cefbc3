#pragma once
#include <QMainWindow>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;

namespace pyrolog::ui {

// The main window. It reads its settings when first shown and writes them when closed.
class TMainWindow : public QMainWindow {
public:
    explicit TMainWindow(QWidget* parent = nullptr);

    // Called once at the first showing (the single-instance guard starts answering then).
    std::function<void()> onFirstShown;
    QLabel* statusPanel(int i) const { return m_panels[i]; }
    void bringToFront();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void firstShowing();
    void applyAdvancedMode();

    bool m_shown = false;
    QString m_baseCaption;
    QLabel* m_panels[5] = {};
    QAction* m_advancedItem = nullptr;
    QAction* m_helpContents = nullptr;
    QPushButton* m_startButton = nullptr;
    QComboBox* m_rateBox = nullptr;
};

} // namespace pyrolog::ui
