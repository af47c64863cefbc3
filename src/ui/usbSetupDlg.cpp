#include "ui/usbSetupDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/portSetup.h"
#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::ui {

namespace {

constexpr int muxPage = 0;
constexpr int serialPage = 1;

} // namespace

TusbSetupDlg::TusbSetupDlg(core::TConfig& cfg, QWidget* parent) : QDialog(parent), m_cfg(cfg) {
    setWindowTitle("Port setup");
    setModal(true);
    listDevices = [] { return app::systemSerialDevices(); };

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

    warnCheck = new QCheckBox("&Warn me before rebooting probes", this);
    Port1Check = new QCheckBox("Port 1 only", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TusbSetupDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(choice);
    layout->addWidget(pageLabel);
    layout->addWidget(m_pages, 1);
    layout->addWidget(warnCheck);
    layout->addWidget(Port1Check);
    layout->addWidget(buttons);

    for (QRadioButton* b : {muxPageButton, serialPageButton})
        connect(b, &QRadioButton::clicked, this, [this] {
            ports_clicked = true;
            arrangePage();
        });
    connect(muxList, &QListWidget::itemDoubleClicked, this, &TusbSetupDlg::accept);
    showSerialPage();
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
}

void TusbSetupDlg::fillComList() {
    comList->clear();
    for (const app::TComPort& port : app::comPortList(m_cfg, listDevices())) {
        auto* item = new QListWidgetItem(QString::fromStdString(app::comPortText(port)), comList);
        item->setData(Qt::UserRole, QString::fromStdString(port.name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(port.checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TusbSetupDlg::showEvent(QShowEvent* e) {
    fillComList();
    Port1Check->setVisible(core::globals().serviceMode);
    warnCheck->setChecked(core::globals().warnOnReboot);
    if (muxList->count() == 0 || !use_mux) serialPageButton->setChecked(true);
    arrangePage();
    ports_clicked = false;
    QDialog::showEvent(e);
}

void TusbSetupDlg::accept() {
    if (serialPageButton->isChecked()) {
        std::vector<std::string> ticked;
        for (int i = 0; i < comList->count(); ++i)
            if (comList->item(i)->checkState() == Qt::Checked)
                ticked.push_back(comList->item(i)->data(Qt::UserRole).toString().toStdString());
        const std::string message = app::applyComPorts(m_cfg, ticked);
        if (!message.empty()) {
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(message));
            return;
        }
        use_mux = false;
        core::globals().muxMode = false;
    } else {
        // No multiplexer can be listed yet.
        QMessageBox::warning(this, windowTitle(), "Please select a Mux.");
        return;
    }
    core::globals().warnOnReboot = warnCheck->isChecked();
    QDialog::accept();
}

} // namespace pyrolog::ui
