// The terminal on a stand-in multiplexer's console.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <thread>

#include "sim/simMux.h"
#include "ui/telnetForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// Polls `pred` about every 20 ms and lets Qt handle events between checks, so the form's socket
// reads can arrive. After `ms` it asks once more, so a condition met on the last tick still
// passes.
bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (pred()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

TEST(TelnetForm, ShowsTheLast25LinesAndSendsWhatIsTyped) {
    sim::TSimHost host;
    sim::TSimMuxOptions o;
    o.probes = {};
    o.banner.clear();
    for (int i = 1; i <= 40; ++i)
        o.banner.push_back("line " + std::to_string(i));
    auto mux = std::make_unique<sim::TSimMux>(host, o);
    {
        ui::TTelnetForm form(mux->address(), mux->consolePort());
        form.show();
        ASSERT_TRUE(waitUntil([&] { return form.Memo1->toPlainText().endsWith("line 40"); }));
        EXPECT_EQ(form.Memo1->document()->blockCount(), 25);
        EXPECT_TRUE(form.Memo1->toPlainText().startsWith("line 16\n"));
        form.UserEdit->setText("hello");
        Q_EMIT form.UserEdit->returnPressed();
        EXPECT_TRUE(form.UserEdit->text().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return form.Memo1->toPlainText().endsWith("OK hello"); }));
        // The console closing the connection closes the window.
        form.UserEdit->setText("close");
        Q_EMIT form.UserEdit->returnPressed();
        EXPECT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    }
    // The form was destroyed at the closing brace, before the multiplexer it talks to is reset
    // here.
    mux.reset();
}

} // namespace
