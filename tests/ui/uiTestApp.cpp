// One QApplication for the widget tests, made before the first test and gone before exit.
#include "ui/uiTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "support/tempDir.h"

namespace pyrolog::test {

namespace {

class TUiEnvironment : public ::testing::Environment {
public:
    // Points PYROLOG_HOME at a temporary directory and picks the offscreen platform unless one is
    // already set, all before the QApplication exists so it sees them. argc and argv are static
    // because QApplication keeps referring to them for its whole life.
    void SetUp() override {
        setenv("PYROLOG_HOME", m_home.str().c_str(), 1);
        if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    TempDir m_home;
    std::unique_ptr<QApplication> m_app;
};

// Registered during static initialisation, so the environment is in place before any test runs.
// gtest owns the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TUiEnvironment);

} // namespace

void answerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
    auto* poll = new QTimer;
    // A modal box blocks the caller inside its own event loop, so a timer polls for it every 5 ms
    // from within that loop. A box that lacks the wanted button is closed with done(button)
    // instead.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        if (text) *text = box->text();
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->done(button);
        poll->deleteLater();
    });
    poll->start(5);
}

void spin(int ms, const std::function<bool()>& until) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(until && until()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void onNextModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // The timer is stopped before `act` runs, so a modal loop that `act` opens cannot fire
        // this timer again.
        poll->stop();
        poll->deleteLater();
        act(w);
    });
    poll->start(5);
}

} // namespace pyrolog::test
