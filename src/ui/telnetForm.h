#pragma once
#include <QDialog>
#include <memory>
#include <mutex>
#include <string>

#include "mux/telnetThread.h"
#include "platform/invoker.h"

class QLineEdit;
class QPlainTextEdit;

namespace pyrolog::ui {

// The terminal on a multiplexer's console: what the console prints (the last 25 lines) above an
// input line whose text goes out with a carriage return when Enter is pressed.
class TTelnetForm : public QDialog, public mux::TTelnetSink {
public:
    TTelnetForm(const std::string& addr, uint16_t consolePort, QWidget* parent = nullptr);
    ~TTelnetForm() override;

    // Shows the terminal modally for the address, then destroys it.
    static void execute(QWidget* parent, const std::string& addr, uint16_t consolePort);

    QPlainTextEdit* Memo1 = nullptr;
    QLineEdit* UserEdit = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Called on the reader thread: lines travel to the window through m_invoker, so the reader
    // never waits for the main thread (which joins it when the window closes).
    std::string get_last_line() override;
    void add_line(const std::string& line) override;
    void on_sock_disconnect() override;
    void showLine(const QString& line);

    std::string m_addr;
    std::mutex m_lastLock;
    std::string m_last;
    platform::TInvoker* m_invoker = new platform::TInvoker(this); // a child: goes with the form
    std::unique_ptr<mux::TTelnetThread> thread;
};

} // namespace pyrolog::ui
