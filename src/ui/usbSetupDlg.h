#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/muxSetup.h"
#include "mux/muxDiscovery.h"
#include "mux/muxMsgs.h"
#include "platform/invoker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QListWidget;
class QRadioButton;
class QStackedWidget;

namespace pyrolog::core {
class TConfig;
}
namespace pyrolog::ui {

// "Port setup": the choice of the links to the probes. Created once at program start and shown
// modally by the main window. The serial page stores its choice in [Ports]; the multiplexer page
// lists the multiplexers heard announcing themselves and the local USB multiplexer, and stores
// the ticked ones in [DefaultMuxes].
class TusbSetupDlg : public QDialog {
public:
    explicit TusbSetupDlg(core::TConfig& cfg, QWidget* parent = nullptr);
    ~TusbSetupDlg() override;

    // The serial devices to offer; the system's list unless a test gives its own.
    std::function<std::vector<std::string>()> listDevices;

    void showSerialPage();
    void showMuxPage();
    // Refills the COM list; also done at every showing.
    void fillComList();

    // After OK: the result is multiplexers (`selectedMuxes()`), else [Ports] holds the ticked
    // ports.
    bool use_mux = false;
    const std::vector<app::TMuxID>& selectedMuxes() const { return m_setup.selected_muxes; }
    app::MuxSetup& muxSetup() { return m_setup; }

    // An announcement, on the main thread.
    void onAnnouncement(const std::optional<std::string>& text, const std::string& ip);
    // Listens for announcements on the configured UDP port only while they are of use: while
    // this dialog is shown, or while multiplexers are the connection (in use, or ticked at the
    // last OK in [DefaultMuxes] and not replaced by serial ports since). Never in a viewer.
    // Called at every change of these; a port that is taken is said in the event log.
    void updateDiscovery();
    bool listening() const { return m_discovery != nullptr; }
    // The local USB multiplexer server test, as done at every showing.
    std::function<bool()> usbServerAnswers;
    // A USB multiplexer connected: it is offered from now on.
    void usbMuxConnected() { m_setup.AddUSBMux(m_endpoints.usbAddress); }

    QRadioButton* muxPageButton = nullptr;
    QRadioButton* serialPageButton = nullptr;
    QLabel* pageLabel = nullptr;
    QListWidget* muxList = nullptr;
    QListWidget* comList = nullptr;
    QCheckBox* warnCheck = nullptr;
    QCheckBox* Port1Check = nullptr;
    QPushButton* nameButton = nullptr;
    QPushButton* upButton = nullptr;
    QPushButton* downButton = nullptr;
    QLabel* macLabel = nullptr;
    QLabel* ipLabel = nullptr;
    QLabel* addressLabel = nullptr;
    QLineEdit* addressEdit = nullptr; // "or IP:", shown with Ctrl+Alt+I

    // OK: stores the choice, or tells what is missing and stays open.
    void accept() override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void arrangePage();
    void fillMuxList();
    int currentMux() const;
    void updateDiscovery(bool shown);
    bool startDiscovery();
    void takeAnnouncements();
    void renameMux();
    void moveMux(bool up);

    core::TConfig& m_cfg;
    mux::TMuxEndpoints m_endpoints;
    app::MuxSetup m_setup;
    QStackedWidget* m_pages = nullptr;
    QTimer* m_timer = nullptr;
    int m_timerTries = 0;
    bool m_filling = false;
    bool m_serialChosen = false; // OK on the serial page since the program started
    // Announcements from the discovery thread, waiting for this one.
    mux::TAnnouncementBatch m_heard;
    // Hands announcements from the discovery thread to this one; a child: goes with the dialog.
    platform::TInvoker* m_invoker = new platform::TInvoker(this);
    std::unique_ptr<mux::TMuxDiscovery> m_discovery; // last: stopped before the rest goes
};

} // namespace pyrolog::ui
