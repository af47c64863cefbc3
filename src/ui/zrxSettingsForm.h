#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "app/backgroundTask.h"
#include "app/zrxSettings.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace pyrolog::ui {

// The interface device's configuration window, modal. Device operations run on a worker
// thread; meanwhile the window shows what it waits for and takes no further command. Closing
// while one runs closes once it ended. The window's result is Accepted when the device stored
// settings while it was open.
class ZrxSettingsForm : public QDialog {
public:
    ZrxSettingsForm(std::unique_ptr<app::ZrxSettings> settings, QWidget* parent = nullptr);
    ~ZrxSettingsForm() override;

    app::ZrxSettings& settings() { return *m_settings; }
    bool busy() const { return m_task.busy(); }
    // Starts a device job (ignored while one runs); `what` is shown while it runs.
    void run(const app::ZrxSettings::Job& job, const std::string& what);
    void readAll();
    void writeChanged(bool save);
    void forceOutput();
    void addKey();
    void refreshTemperatures();

    QTableWidget* grid = nullptr;
    QLineEdit* newKeyEdit = nullptr;
    QLineEdit* outputEdit = nullptr;
    QLabel* temperatureLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QPlainTextEdit* errorList = nullptr;
    QPushButton *readButton = nullptr, *writeButton = nullptr, *saveButton = nullptr,
                *revertButton = nullptr, *defaultsButton = nullptr, *resetButton = nullptr,
                *identifyButton = nullptr, *addKeyButton = nullptr, *forceButton = nullptr;

    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void showSettings();
    void setBusy(bool busy);
    void finished(const app::ZrxOutcome& outcome);

    std::unique_ptr<app::ZrxSettings> m_settings;
    app::BackgroundTask m_task;
    QTimer* m_temperatureTimer = nullptr;
    bool m_closePending = false;
    bool m_readOnShow = true;
    bool m_filling = false;
};

// Opens the window for the probe's interface device; true when the device stored settings (the
// caller then renews the connections).
bool showZrxSettings(QWidget* parent, const acquisition::ProbeRef& probe);

} // namespace pyrolog::ui
