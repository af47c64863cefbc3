#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QStackedWidget;

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::ui {

// "Port setup": the choice of the links to the probes. Created once at program start and shown
// modally by the main window. The serial page stores its choice in [Ports]; the multiplexer page
// is a placeholder until multiplexers are connected.
class TusbSetupDlg : public QDialog {
public:
    explicit TusbSetupDlg(core::TConfig& cfg, QWidget* parent = nullptr);

    // The serial devices to offer; the system's list unless a test gives its own.
    std::function<std::vector<std::string>()> listDevices;

    void showSerialPage();
    void showMuxPage();
    // Refills the COM list; also done at every showing.
    void fillComList();

    // After OK: the result is multiplexers (never yet), else [Ports] holds the ticked ports.
    bool use_mux = false;

    QRadioButton* muxPageButton = nullptr;
    QRadioButton* serialPageButton = nullptr;
    QLabel* pageLabel = nullptr;
    QListWidget* muxList = nullptr;
    QListWidget* comList = nullptr;
    QCheckBox* warnCheck = nullptr;
    QCheckBox* Port1Check = nullptr;

    // OK: stores the choice, or tells what is missing and stays open.
    void accept() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void arrangePage();

    core::TConfig& m_cfg;
    QStackedWidget* m_pages = nullptr;
    bool ports_clicked = false;
};

} // namespace pyrolog::ui
