/*
 * Terminal dialog for a multiplexer console. TTelnetThread reads the console and calls add_line
 * and on_sock_disconnect on its own thread. These keep the last line under a mutex and post all
 * widget work to the main thread through m_invoker. Enter sends the input line followed by "\r".
 * The thread starts on the first show and is destroyed in the destructor, before the members it
 * calls back into.
 */
#include "ui/telnetForm.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <thread>

namespace pyrolog::ui {

namespace {
constexpr int kKeptLines = 25;
} // namespace

TTelnetForm::TTelnetForm(const std::string& addr, uint16_t consolePort, QWidget* parent)
    : QDialog(parent), m_addr(addr) {
    setWindowTitle(QString::fromStdString("Mux at " + addr));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::NoFocus); // typing always goes to the input line
    UserEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addWidget(UserEdit);
    connect(UserEdit, &QLineEdit::returnPressed, this, [this] {
        // The line is sent only while a thread object exists; the input box is cleared either way.
        if (thread) thread->sendText(UserEdit->text().toStdString() + "\r");
        UserEdit->clear();
    });
    thread = std::make_unique<mux::TTelnetThread>(addr, consolePort, *this);
    resize(560, 420);
}

TTelnetForm::~TTelnetForm() {
    thread.reset(); // joined before the sink goes
}

void TTelnetForm::execute(QWidget* parent, const std::string& addr, uint16_t consolePort) {
    TTelnetForm form(addr, consolePort, parent);
    form.exec();
}

void TTelnetForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // showEvent runs on every show; the Started() check makes the thread start only once.
    if (thread->Started()) return;
    thread->Start();
    // Waits up to 100 × 50 ms = 5 s on the main thread for the connection, with the window not
    // repainting meanwhile; if the time runs out it goes on unconnected.
    for (int i = 0; i < 100 && !thread->connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    UserEdit->setFocus();
}

std::string TTelnetForm::get_last_line() {
    std::lock_guard g(m_lastLock);
    return m_last;
}

void TTelnetForm::add_line(const std::string& line) {
    {
        std::lock_guard g(m_lastLock);
        m_last = line;
    }
    // The line is converted and captured by value, so the reader's string does not have to outlive
    // the call.
    m_invoker->post([this, l = QString::fromStdString(line)] { showLine(l); });
}

void TTelnetForm::on_sock_disconnect() {
    // reject() runs on the main thread and ends the modal exec() in execute().
    m_invoker->post([this] { reject(); });
}

void TTelnetForm::showLine(const QString& line) {
    Memo1->appendPlainText(line);
    // Trims from the top: after a 26th line arrives, the first block is removed, leaving 25.
    while (Memo1->document()->blockCount() > kKeptLines) {
        QTextCursor c(Memo1->document()->firstBlock());
        // The selection runs from the start of the first block to the start of the second, so the
        // first line and its line break go together.
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
}

} // namespace pyrolog::ui
