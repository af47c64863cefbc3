/*
 * Port setup dialog that chooses between multiplexers, reached over TCP/IP or USB, and serial
 * ports. The mux entries and the current page live in m_setup, whose onChanged callback refills
 * the mux list and the radio buttons. Announcements arrive on the discovery listener's thread,
 * gather in m_heard and reach the main thread in batches through m_invoker. A one-second timer
 * drives m_setup.timerTick(). On OK, the serial branch writes the ticked COM ports through
 * applyComPorts and the mux branch calls acceptMux; when either returns text, the text is shown
 * and the dialog stays open.
 */
#include "ui/usbSetupDlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/portSetup.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "mux/muxDiscovery.h"

namespace pyrolog::ui {

namespace {

// Page indexes for m_pages; the insertions below use the same constants, so setCurrentIndex picks
// the matching list.
constexpr int muxPage = 0;
constexpr int serialPage = 1;

} // namespace

TusbSetupDlg::TusbSetupDlg(core::TConfig& cfg, QWidget* parent)
    : QDialog(parent), m_cfg(cfg), m_endpoints(mux::TMuxEndpoints::fromConfig(cfg)), m_setup(cfg) {
    setWindowTitle("Port setup");
    setModal(true);
    // Both hooks are public function members; these defaults query the system and the USB mux
    // server.
    listDevices = [] { return app::systemSerialDevices(); };
    usbServerAnswers = [this] { return mux::usbMuxServerAnswers(m_endpoints); };

    auto* choice = new QGroupBox("Please select which ports to use:", this);
    muxPageButton = new QRadioButton("TCP/IP connections", choice);
    serialPageButton = new QRadioButton("Serial (COM) ports", choice);
    auto* choiceLayout = new QVBoxLayout(choice);
    choiceLayout->addWidget(muxPageButton);
    choiceLayout->addWidget(serialPageButton);

    pageLabel = new QLabel(this);
    muxList = new QListWidget(this);
    comList = new QListWidget(this);
    m_pages = new QStackedWidget(this);
    m_pages->insertWidget(muxPage, muxList);
    m_pages->insertWidget(serialPage, comList);

    nameButton = new QPushButton("Device name...", this);
    upButton = new QPushButton(QString::fromUtf8("\u25B2"), this);
    downButton = new QPushButton(QString::fromUtf8("\u25BC"), this);
    for (QPushButton* b : {upButton, downButton})
        b->setToolTip("Select a mux and click to move it up or down in the list. The ports from "
                      "each mux will be displayed in the order shown here.");
    macLabel = new QLabel(this);
    ipLabel = new QLabel(this);
    addressLabel = new QLabel("or IP:", this);
    addressEdit = new QLineEdit(this);
    auto* muxRow = new QHBoxLayout;
    muxRow->addWidget(nameButton);
    muxRow->addWidget(upButton);
    muxRow->addWidget(downButton);
    muxRow->addStretch();
    auto* infoRow = new QHBoxLayout;
    infoRow->addWidget(macLabel);
    infoRow->addWidget(ipLabel);
    infoRow->addStretch();
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(addressLabel);
    addressRow->addWidget(addressEdit, 1);

    warnCheck = new QCheckBox("&Warn me before rebooting probes", this);
    Port1Check = new QCheckBox("Port 1 only", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes to TusbSetupDlg::accept, which can refuse and keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &TusbSetupDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(choice);
    layout->addWidget(pageLabel);
    layout->addWidget(m_pages, 1);
    layout->addLayout(infoRow);
    layout->addLayout(muxRow);
    layout->addLayout(addressRow);
    layout->addWidget(warnCheck);
    layout->addWidget(Port1Check);
    layout->addWidget(buttons);

    connect(muxPageButton, &QRadioButton::clicked, this,
            [this] { m_setup.choosePage(app::SetupPage::Mux); });
    connect(serialPageButton, &QRadioButton::clicked, this,
            [this] { m_setup.choosePage(app::SetupPage::Serial); });
    // A double click on a mux accepts with the same checks as OK.
    connect(muxList, &QListWidget::itemDoubleClicked, this, &TusbSetupDlg::accept);
    connect(muxList, &QListWidget::itemClicked, this, [this] {
        m_setup.listClicked();
        arrangePage();
    });
    connect(muxList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // Without the m_filling guard, the setCheckState calls in fillMuxList would fire
        // itemChanged and write back into m_setup the very states just read from it.
        if (!m_filling)
            m_setup.setChecked(size_t(muxList->row(item)), item->checkState() == Qt::Checked);
    });
    connect(muxList, &QListWidget::currentRowChanged, this, [this] { arrangePage(); });
    connect(nameButton, &QPushButton::clicked, this, [this] { renameMux(); });
    connect(upButton, &QPushButton::clicked, this, [this] { moveMux(true); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveMux(false); });
    // The address row stays hidden until Ctrl+Alt+I; once an address is typed, accept takes the
    // mux branch even on the serial page.
    auto* showAddress = new QShortcut(QKeySequence("Ctrl+Alt+I"), this);
    connect(showAddress, &QShortcut::activated, this, [this] {
        addressLabel->show();
        addressEdit->show();
        addressEdit->setFocus();
    });
    addressLabel->hide();
    addressEdit->hide();

    m_setup.onChanged = [this] {
        // The list is refilled before arrangePage runs, so the current row it reads belongs to the
        // new entries.
        fillMuxList();
        (m_setup.page() == app::SetupPage::Mux ? muxPageButton : serialPageButton)
            ->setChecked(true);
        arrangePage();
    };
    // The list keeps filling from announcements whether the dialog is shown or not; entries not
    // heard for six seconds go.
    m_timer = new QTimer(this);
    // A success resets the count, so only a sixth failure in a row stops the timer and logs the
    // error; earlier failures pass silently. Example: five failures and then a success keep it
    // running.
    connect(m_timer, &QTimer::timeout, this, [this] {
        try {
            m_setup.timerTick();
            m_timerTries = 0;
        } catch (const std::exception& e) {
            if (++m_timerTries > 5) {
                m_timer->stop();
                core::logEvent(e.what());
            }
        }
    });
    m_timer->start(1000);
    // The dialog opens on the serial page until the user or onChanged picks the mux page.
    showSerialPage();
}

TusbSetupDlg::~TusbSetupDlg() = default;

void TusbSetupDlg::onAnnouncement(const std::optional<std::string>& text, const std::string& ip) {
    m_setup.onAnnouncement(text, ip);
    // use_mux is copied back after each announcement because m_setup may change it.
    use_mux = m_setup.use_mux;
}

void TusbSetupDlg::updateDiscovery() {
    updateDiscovery(isVisible());
}

void TusbSetupDlg::updateDiscovery(bool shown) {
    const auto& g = core::globals();
    // Listening is wanted outside view-file mode and shutdown, and then only when the dialog is
    // shown, in mux mode, or when serial was never chosen and prb.ini lists DefaultMuxes. Example:
    // hidden, not in mux mode, serial chosen on OK, so the listener stops.
    const bool wanted = !g.viewFileMode && !g.shuttingDown &&
                        (shown || g.muxMode ||
                         (!m_serialChosen && !m_cfg.ReadSectionValues("DefaultMuxes").empty()));
    // A failed start leaves m_discovery null, so the next call tries again.
    if (wanted && !m_discovery)
        startDiscovery();
    else if (!wanted && m_discovery)
        m_discovery.reset(); // joins the listener
}

void TusbSetupDlg::takeAnnouncements() {
    // The whole batch gathered so far is handed to m_setup in one call, and use_mux then follows
    // whatever m_setup decided.
    m_setup.onAnnouncements(m_heard.take());
    use_mux = m_setup.use_mux;
}

bool TusbSetupDlg::startDiscovery() {
    try {
        m_discovery = std::make_unique<mux::TMuxDiscovery>(
            m_endpoints.discoveryPort,
            [this](const std::optional<std::string>& text, const std::string& ip) {
                // One hand-over to the main thread per batch, however many datagrams come;
                // dropped once the dialog is gone.
                if (m_heard.add(text, ip)) m_invoker->post([this] { takeAnnouncements(); });
            });
        return true;
    } catch (const std::exception& e) {
        core::logEvent(std::string("Multiplexer announcements cannot be received: ") + e.what());
        // The failure is only logged; the dialog goes on without announcements.
        return false;
    }
}

void TusbSetupDlg::fillMuxList() {
    // The current row is restored after the refill only if it is still in range: row 3 with three
    // entries left leaves no selection.
    const int current = muxList->currentRow();
    m_filling = true;
    muxList->clear();
    for (const auto& e : m_setup.entries()) {
        auto* item = new QListWidgetItem(QString::fromStdString(e.text), muxList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(e.checked ? Qt::Checked : Qt::Unchecked);
    }
    if (current >= 0 && current < muxList->count()) muxList->setCurrentRow(current);
    m_filling = false;
}

int TusbSetupDlg::currentMux() const {
    const int row = muxList->currentRow();
    // -1 covers both no selection and a row past the entries, so the callers need no further
    // check.
    return row >= 0 && size_t(row) < m_setup.entries().size() ? row : -1;
}

void TusbSetupDlg::renameMux() {
    const int row = currentMux();
    if (row < 0) return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, "Enter name", "Please enter a name", QLineEdit::Normal,
                              QString::fromStdString(m_setup.entries()[size_t(row)].id.name), &ok);
    // Cancelling the input box leaves the name unchanged.
    if (ok) m_setup.setName(size_t(row), name.toStdString());
}

void TusbSetupDlg::moveMux(bool up) {
    const int row = currentMux();
    if (row < 0) return;
    // moveUp and moveDown return the entry's new index, so the selection follows the moved mux.
    const size_t to = up ? m_setup.moveUp(size_t(row)) : m_setup.moveDown(size_t(row));
    muxList->setCurrentRow(int(to));
}

void TusbSetupDlg::showSerialPage() {
    serialPageButton->setChecked(true);
    arrangePage();
}

void TusbSetupDlg::showMuxPage() {
    muxPageButton->setChecked(true);
    arrangePage();
}

void TusbSetupDlg::arrangePage() {
    const bool serial = serialPageButton->isChecked();
    m_pages->setCurrentIndex(serial ? serialPage : muxPage);
    pageLabel->setText(serial ? "Please select COM ports:" : "Please select a device:");
    const int row = currentMux();
    // Only a network mux, selected on the mux page and not of the USB flavour, can be renamed and
    // shows its MAC and IP.
    const bool network =
        !serial && row >= 0 && m_setup.entries()[size_t(row)].id.flavor != core::muxUSB;
    upButton->setVisible(!serial);
    downButton->setVisible(!serial);
    nameButton->setVisible(!serial);
    nameButton->setEnabled(network);
    macLabel->setVisible(network);
    ipLabel->setVisible(network);
    if (network) {
        macLabel->setText(QString::fromStdString("MAC: " + m_setup.entries()[size_t(row)].id.mac));
        ipLabel->setText(QString::fromStdString("IP: " + m_setup.entries()[size_t(row)].id.ip));
    }
}

void TusbSetupDlg::fillComList() {
    comList->clear();
    int widest = 0;
    const QFontMetrics fm(comList->font());
    for (const app::ComPort& port : app::comPortList(m_cfg, listDevices())) {
        const QString text = QString::fromStdString(app::comPortText(port));
        auto* item = new QListWidgetItem(text, comList);
        item->setToolTip(text);
        // The port name is stored under Qt::UserRole; accept reads the ticked names from there,
        // not from the displayed text.
        item->setData(Qt::UserRole, QString::fromStdString(port.name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(port.checked ? Qt::Checked : Qt::Unchecked);
        widest = std::max(widest, fm.horizontalAdvance(text));
    }
    // Device paths are shown whole: the list is as wide as its longest line (check box, frame
    // and scroll bar included), as far as the screen allows.
    int most = 1000;
    if (const QScreen* screen = this->screen()) most = screen->availableGeometry().width() - 80;
    const int chrome = 2 * comList->frameWidth() +
                       comList->verticalScrollBar()->sizeHint().width() +
                       style()->pixelMetric(QStyle::PM_IndicatorWidth) + 24;
    comList->setMinimumWidth(std::min(widest + chrome, std::max(most, 200)));
}

void TusbSetupDlg::showEvent(QShowEvent* e) {
    // The COM list is rebuilt on every show, so ports plugged in since the last opening appear.
    fillComList();
    Port1Check->setVisible(core::globals().serviceMode);
    warnCheck->setChecked(core::globals().warnOnReboot);
    updateDiscovery(true);
    // use_mux is pushed into m_setup before onShow, and the USB mux is offered only when
    // usbServerAnswers is set and reports true; otherwise every USB mux is removed.
    m_setup.use_mux = use_mux;
    m_setup.onShow();
    if (usbServerAnswers && usbServerAnswers())
        m_setup.AddUSBMux(m_endpoints.usbAddress);
    else
        m_setup.removeUsbMuxes();
    QDialog::showEvent(e);
}

void TusbSetupDlg::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    // Hiding can still keep the listener running when mux mode or DefaultMuxes still call for it.
    updateDiscovery(false);
}

void TusbSetupDlg::accept() {
    // The serial branch runs only while the hidden address field is blank.
    if (serialPageButton->isChecked() && addressEdit->text().trimmed().isEmpty()) {
        std::vector<std::string> ticked;
        for (int i = 0; i < comList->count(); ++i)
            if (comList->item(i)->checkState() == Qt::Checked)
                ticked.push_back(comList->item(i)->data(Qt::UserRole).toString().toStdString());
        const std::string message = app::applyComPorts(m_cfg, ticked);
        if (!message.empty()) {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(message));
            // Returning before QDialog::accept keeps the dialog open so the user can correct the
            // choice.
            return;
        }
        use_mux = false;
        m_serialChosen = true;
        // A serial choice also clears the global mux mode and marks serial as chosen, which stops
        // DefaultMuxes from keeping discovery alive.
        core::globals().muxMode = false;
    } else {
        const std::string message = m_setup.acceptMux(addressEdit->text().trimmed().toStdString());
        if (!message.empty()) {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(message));
            return;
        }
        use_mux = true;
        m_serialChosen = false;
    }
    // The reboot warning setting is stored only after a choice has been accepted.
    core::globals().warnOnReboot = warnCheck->isChecked();
    QDialog::accept();
}

} // namespace pyrolog::ui
