/*
 * Builds the service-mode submenu under Options, and the Load Probe Tables dialog. Each command
 * makes a fresh ServiceDialogs and ServiceCommands on the stack through the commands helper. That
 * way they work on the session, operations and config as they are at click time, and they show
 * prompts and messages through Qt dialogs. The monitor entries open the readings detail window for
 * probes 1 to 8. The load dialog passes the chosen probe index, table index and file to
 * LoadTables::load and shows the text it returns.
 */
#include "ui/serviceMenu.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/mainWindowLogic.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "ui/readingsDetailForm.h"

namespace pyrolog::ui {

namespace {

// Implements ServiceView with Qt: messages as an information box, save paths from a file dialog,
// and the load-tables window run modally.
class ServiceDialogs : public app::ServiceView {
public:
    explicit ServiceDialogs(QWidget* window) : m_window(window) {}
    void showMessage(const std::string& text) override {
        QMessageBox::information(m_window, QStringLiteral("Pyrolog"), QString::fromStdString(text));
    }
    std::string askSaveFile(const std::string& folder, const std::string& title) override {
        QFileDialog dlg(m_window, QString::fromStdString(title), QString::fromStdString(folder),
                        QStringLiteral("Text files (*.txt);;All files (*)"));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets ".txt" appended.
        dlg.setDefaultSuffix(QStringLiteral("txt"));
        // An empty string tells the caller the user cancelled or chose nothing.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
        return dlg.selectedFiles().first().toStdString();
    }
    void runLoadTables(app::LoadTables& window) override {
        LoadTablesDialog dlg(window, m_window);
        dlg.exec();
    }

private:
    QWidget* m_window;
};

} // namespace

void addServiceMenu(QMenu* options, QWidget* window, app::MainWindowLogic& logic,
                    app::MainView& view) {
    // Outside service mode, options gets nothing at all.
    if (!core::globals().serviceMode) return;
    QMenu* service = options->addMenu(QStringLiteral("Ser&vice Mode"));
    service->addAction(QStringLiteral("&Range Locked"));
    // Generic helper that takes any callable; logic and view are captured by reference, so they
    // must outlive the menu actions that copy this helper.
    auto commands = [window, &logic, &view](auto&& run) {
        ServiceDialogs dialogs(window);
        app::ServiceCommands cmds(dialogs, logic.session(), view.operations(), core::config());
        run(cmds);
    };
    QMenu* dump = service->addMenu(QStringLiteral("Dump Probe Tables"));
    const char* captions[] = {"All tables",       "i2t table",          "emissivity table",
                              "fit table",        "vdepth table",       "e2c table (calc)",
                              "e2t table (calc)", "i2t channel 2 table"};
    // kind is the index into captions and is passed to dumpTables unchanged, so 0 is "All tables"
    // and 7 is "i2t channel 2 table"; the loop bound matches the eight captions.
    for (int kind = 0; kind < 8; ++kind)
        dump->addAction(QString::fromLatin1(captions[kind]), window, [commands, kind] {
            commands([kind](app::ServiceCommands& c) { c.dumpTables(kind); });
        });
    QMenu* monitor = service->addMenu(QStringLiteral("Monitor Probe"));
    for (int n = 0; n < 8; ++n)
        monitor->addAction(QStringLiteral("Probe %1").arg(n + 1), window, [window, &logic, n] {
            // The returned form is not kept; it deletes itself when closed.
            showReadingsDetail(window, logic.session().probe(n));
        });
    service->addAction(QStringLiteral("&Load Probe Tables..."), window,
                       [commands] { commands([](app::ServiceCommands& c) { c.loadTables(); }); });
}

LoadTablesDialog::LoadTablesDialog(app::LoadTables& logic, QWidget* parent)
    : QDialog(parent), m_logic(logic) {
    setWindowTitle(QStringLiteral("Load Probe Tables"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    probeBox = new QComboBox(this);
    // Both combo boxes are filled in the order of entries() and tableNames(), so their
    // currentIndex values go straight to load() as indexes.
    for (const auto& e : logic.entries())
        probeBox->addItem(QString::fromStdString(e.caption));
    tableBox = new QComboBox(this);
    for (const auto& n : app::LoadTables::tableNames())
        tableBox->addItem(QString::fromStdString(n));
    form->addRow(QStringLiteral("Probe:"), probeBox);
    form->addRow(QStringLiteral("Table:"), tableBox);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // An ActionRole button does not close the dialog, so several tables can be loaded in a row;
    // only Close, which is wired to reject, ends it.
    loadButton = buttons->addButton(QStringLiteral("&Load..."), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(loadButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Load a table file"),
            QString::fromStdString(app::ServiceCommands::serviceFolder()),
            QStringLiteral("Text files (*.txt);;All files (*)"));
        // Cancelling the file dialog gives an empty name, and then nothing is loaded.
        if (!file.isEmpty()) loadFile(file);
    });
}

void LoadTablesDialog::loadFile(const QString& fileName) {
    const std::string message =
        m_logic.load(probeBox->currentIndex(), tableBox->currentIndex(), fileName.toStdString());
    QMessageBox::information(this, windowTitle(), QString::fromStdString(message));
}

} // namespace pyrolog::ui
