#pragma once
// Options/Publishing...: the broker, what is published and whether remote commands are taken
// ([MQTT] of prb.ini); the password goes to the system keyring, never to prb.ini.

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::ui {

class PublishingDialog : public QDialog {
public:
    PublishingDialog(core::TConfig& config, QWidget* parent = nullptr);
    // Shows the dialog; true when OK kept changed settings.
    static bool edit(QWidget* parent, core::TConfig& config);

    // OK: checks the settings and keeps them (the password where passwords are kept); false with
    // the reason told when they cannot be used.
    bool apply();
    // What the dialog tells the user (a message box unless a test listens).
    std::function<void(const std::string&)> onMessage;

    QCheckBox *enabled = nullptr, *readings = nullptr, *statistics = nullptr, *remote = nullptr;
    QLineEdit *url = nullptr, *caFile = nullptr, *clientId = nullptr, *user = nullptr;
    QLineEdit *password = nullptr, *prefix = nullptr;
    QComboBox* qos = nullptr;
    QSpinBox *batchMs = nullptr, *buffer = nullptr;
    QLabel* passwordNote = nullptr;

private:
    void tell(const std::string& text);
    core::TConfig& m_config;
};

} // namespace pyrolog::ui
