/*
 * Edits the flag bits of one probe on a copy of its parameters, built from a snapshot taken when
 * the form opens; each flag is a checkable list item. Store in RAM and Store in EEPROM read the
 * checks back into that copy, send it through the operation status and report the result in the
 * status label, leaving the form open. showProbeFlags checks the probe first and opens the form
 * modally only when there is no refusal.
 */
#include "ui/probeFlagsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/readingsDetail.h"

namespace pyrolog::ui {

ProbeFlagsForm::ProbeFlagsForm(const acquisition::ProbeRef& probe, app::TProbeOperationStatus& ops,
                               QWidget* parent)
    : QDialog(parent), m_probe(probe), m_ops(ops) {
    const auto snapshot = probe.snapshot();
    // showProbeFlags refuses an absent probe before this point; direct callers get the exception.
    if (!snapshot) throw std::invalid_argument("Probe Flags: the probe is not present");
    setWindowTitle(QString::fromStdString("Probe Flags - " + snapshot->displayName));
    m_params = std::make_unique<params::TProbeParams>("flags, " + snapshot->portName);
    m_params->Assign(*snapshot->params);
    const app::ProbeFlags flags(*m_params);
    list = new QListWidget(this);
    for (int i = 0; i < app::ProbeFlags::count; ++i) {
        auto* item =
            new QListWidgetItem(QString::fromStdString(app::ProbeFlags::itemText(i)), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(flags.flag(i) ? Qt::Checked : Qt::Unchecked);
    }
    // The width is the widest flag text plus 40, and the height is room for 16 rows plus 8.
    list->setMinimumSize(list->sizeHintForColumn(0) + 40, list->sizeHintForRow(0) * 16 + 8);
    ramButton = new QPushButton("Store in RAM", this);
    eepromButton = new QPushButton("Store in EEPROM", this);
    auto* closeButton = new QPushButton("Close", this);
    statusLabel = new QLabel(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ramButton);
    buttons->addWidget(eepromButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);
    connect(ramButton, &QPushButton::clicked, this, [this] { storeClicked(false); });
    connect(eepromButton, &QPushButton::clicked, this, [this] { storeClicked(true); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

ProbeFlagsForm::~ProbeFlagsForm() = default;

void ProbeFlagsForm::storeClicked(bool eeprom) {
    probe::TProbeCommBase* t = m_probe.operationTarget();
    // The probe is checked again at each click, since it may have gone offline after the form
    // opened.
    if (!t || !m_probe.online()) {
        statusLabel->setText("The probe is not currently online. Nothing was stored.");
        return;
    }
    app::ProbeFlags flags(*m_params);
    // List item i stands for flag i, in the order the constructor built them.
    for (int i = 0; i < app::ProbeFlags::count; ++i)
        flags.setFlag(i, list->item(i)->checkState() == Qt::Checked);
    flags.applyTo(*m_params);
    const app::OperationResult result =
        eeprom ? m_ops.SaveParamsToROM(*t, *m_params) : m_ops.SaveParamsToRAM(*t, *m_params);
    if (result.ok()) {
        statusLabel->setText(eeprom ? "Stored in EEPROM." : "Stored in RAM.");
        return;
    }
    QString text = "The flags may not have been stored.";
    // Each failure reported by the operation goes on its own line below the warning.
    for (const std::string& f : result.failures)
        text += "\n" + QString::fromStdString(f);
    statusLabel->setText(text);
}

void showProbeFlags(QWidget* parent, const acquisition::ProbeRef& probe,
                    app::TProbeOperationStatus& ops) {
    const std::string refusal = app::readingsDetailRefusal(probe);
    // A non-empty refusal explains why the probe cannot be shown, and no form opens.
    if (!refusal.empty()) {
        QMessageBox::warning(parent, parent ? parent->windowTitle() : QString(),
                             QString::fromStdString(refusal));
        return;
    }
    ProbeFlagsForm form(probe, ops, parent);
    form.exec();
}

} // namespace pyrolog::ui
