/*
 * Edits the MQTT publishing settings kept in the configuration. The constructor fills the widgets
 * from loadPublishSettings. OK runs apply, which reads the widgets back, checks the broker URL,
 * the topic prefix and the user and password rules, stores a newly typed password in the
 * PasswordStore, and only then saves. On any failure the dialog stays open with a message. The
 * password box starts empty, and leaving it empty writes no password.
 */
#include "ui/publishingDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "publish/passwordStore.h"
#include "publish/publishSettings.h"
#include "publish/topics.h"

namespace pyrolog::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

PublishingDialog::PublishingDialog(core::TConfig& config, QWidget* parent)
    : QDialog(parent), m_config(config) {
    setWindowTitle(QStringLiteral("Publishing"));
    const publish::PublishSettings s = publish::loadPublishSettings(config);
    auto* form = new QFormLayout();
    enabled = new QCheckBox(QStringLiteral("Publish readings on an MQTT broker"), this);
    enabled->setChecked(s.enabled);
    form->addRow(enabled);
    url = new QLineEdit(q(s.url), this);
    url->setPlaceholderText(QStringLiteral("mqtt://broker:1883 or mqtts://broker:8883"));
    form->addRow(QStringLiteral("Broker:"), url);
    caFile = new QLineEdit(q(s.caFile), this);
    caFile->setPlaceholderText(QStringLiteral("the system's authorities"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(
            this, QStringLiteral("Certificate authority"), caFile->text(),
            QStringLiteral("Certificates (*.crt *.pem)"));
        if (!f.isEmpty()) caFile->setText(f);
    });
    auto* caRow = new QHBoxLayout();
    caRow->addWidget(caFile, 1);
    caRow->addWidget(browse);
    form->addRow(QStringLiteral("CA file (mqtts):"), caRow);
    user = new QLineEdit(q(s.user), this);
    form->addRow(QStringLiteral("User:"), user);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    // apply writes a password only when text is typed here.
    password->setPlaceholderText(QStringLiteral("unchanged"));
    form->addRow(QStringLiteral("Password:"), password);
    passwordNote =
        new QLabel(QStringLiteral("Kept in the system keyring, never in prb.ini."), this);
    passwordNote->setWordWrap(true);
    form->addRow(QString(), passwordNote);
    clientId = new QLineEdit(q(s.clientId), this);
    clientId->setPlaceholderText(q("pyrolog-" + publish::topicSafe(publish::hostName()) + "-..."));
    form->addRow(QStringLiteral("Client id:"), clientId);
    prefix = new QLineEdit(q(s.prefix), this);
    prefix->setPlaceholderText(q(publish::defaultTopicPrefix()));
    form->addRow(QStringLiteral("Topic prefix:"), prefix);
    qos = new QComboBox(this);
    qos->addItem(QStringLiteral("0: at most once"));
    qos->addItem(QStringLiteral("1: at least once, held while the broker is away"));
    // The combo index is the QoS number itself, 0 or 1.
    qos->setCurrentIndex(s.qos);
    form->addRow(QStringLiteral("QoS:"), qos);
    batchMs = new QSpinBox(this);
    batchMs->setRange(10, 10000);
    batchMs->setSuffix(QStringLiteral(" ms"));
    batchMs->setValue(s.batchMs);
    form->addRow(QStringLiteral("Batch interval:"), batchMs);
    buffer = new QSpinBox(this);
    buffer->setRange(1000, 100000000);
    buffer->setSingleStep(100000);
    buffer->setSuffix(QStringLiteral(" readings"));
    // The spin box holds an int, so the setting is converted; the range above caps it at
    // 100000000.
    buffer->setValue(int(s.bufferReadings));
    form->addRow(QStringLiteral("Held while away:"), buffer);
    readings = new QCheckBox(QStringLiteral("Readings"), this);
    readings->setChecked(s.readings);
    statistics = new QCheckBox(QStringLiteral("Statistics once a second"), this);
    statistics->setChecked(s.statistics);
    auto* what = new QHBoxLayout();
    what->addWidget(readings);
    what->addWidget(statistics);
    form->addRow(QStringLiteral("Publish:"), what);
    remote = new QCheckBox(
        QStringLiteral("Take commands (start, stop, save, annotate) from the broker"), this);
    remote->setChecked(s.remoteControl);
    form->addRow(QStringLiteral("Remote control:"), remote);
    auto* remoteNote = new QLabel(
        QStringLiteral("Only over a connection with a user and password; let only trusted users "
                       "publish on <prefix>/command (the broker's access list)."),
        this);
    remoteNote->setWordWrap(true);
    form->addRow(QString(), remoteNote);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // OK closes only when apply succeeds; otherwise apply has already said why, and the values
        // stay for correction.
        if (apply()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Returns true only when OK passed apply and the settings were saved.
bool PublishingDialog::edit(QWidget* parent, core::TConfig& config) {
    PublishingDialog dialog(config, parent);
    return dialog.exec() == QDialog::Accepted;
}

void PublishingDialog::tell(const std::string& text) {
    // When onMessage is set it takes the messages instead of a message box.
    if (onMessage)
        onMessage(text);
    else
        QMessageBox::information(this, windowTitle(), q(text));
}

bool PublishingDialog::apply() {
    publish::PublishSettings s;
    s.enabled = enabled->isChecked();
    s.url = url->text().trimmed().toStdString();
    s.caFile = caFile->text().trimmed().toStdString();
    s.clientId = clientId->text().trimmed().toStdString();
    s.user = user->text().trimmed().toStdString();
    s.prefix = prefix->text().trimmed().toStdString();
    s.qos = qos->currentIndex();
    s.batchMs = batchMs->value();
    s.bufferReadings = size_t(buffer->value());
    s.readings = readings->isChecked();
    s.statistics = statistics->isChecked();
    s.remoteControl = remote->isChecked();
    publish::BrokerAddress broker;
    // The URL is parsed only when publishing is on or a URL was typed. With both off and empty,
    // broker stays default-constructed and is still used for the user name and account below.
    if (s.enabled || !s.url.empty()) {
        try {
            broker = publish::parseBrokerUrl(s.url);
        } catch (const publish::BrokerUrlError& e) {
            tell(e.what());
            return false;
        }
    }
    if (!s.prefix.empty())
        if (const std::string why = publish::topicPrefixProblem(s.prefix); !why.empty()) {
            tell("The topic prefix " + why);
            return false;
        }
    // The user name and the keyring account both come from the broker, so they are worked out
    // after parsing.
    const std::string name = s.userName(broker);
    const publish::PasswordStore store;
    const std::string account = publish::PasswordStore::account(broker, name);
    // Remote control needs a user, plus either a password typed now or one already readable from
    // the store for this account.
    if (s.remoteControl &&
        (name.empty() || (password->text().isEmpty() && !store.read(account).ok))) {
        tell("Remote control needs a broker user with a password: commands are taken only over "
             "an authenticated connection.");
        return false;
    }
    if (!password->text().isEmpty()) {
        if (name.empty()) {
            tell("A password needs a user.");
            return false;
        }
        // The password is stored before the settings are saved, so a failure here saves none of
        // them.
        const auto kept = store.store(account, password->text().toStdString());
        if (!kept.ok) {
            tell(kept.notice);
            return false;
        }
        // Where no keyring runs the user learns where the password went.
        if (kept.notice.find("keyring.") == std::string::npos) tell(kept.notice);
    }
    // Reached only after every check and any password store succeeded.
    publish::savePublishSettings(m_config, s);
    return true;
}

} // namespace pyrolog::ui
