#pragma once
#include <QDialog>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "operations/probeParamsEditor.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace pyrolog::ui {

class TablePlot;

// The probe parameter window: one probe's settings on pages, changed fields marked until they
// are stored, and the store, revert, file and EEPROM dump buttons.
class ProbeParamsWindow : public QDialog, public app::ProbeParamsView {
public:
    ProbeParamsWindow(app::ProbeLookup probe, app::TProbeOperationStatus& operations,
                      QWidget* parent = nullptr);
    ~ProbeParamsWindow() override;

    app::ProbeParamsEditor& editor() { return *m_editor; }
    QWidget* fieldWidget(app::ParamField f) const { return m_fields.at(f); }
    QCheckBox* flagBox(size_t i) const { return m_flags.at(i); }
    void setFieldText(app::ParamField f, const QString& text);
    // Opens the editor of one table (modal) and takes its rows on OK.
    void editTable(app::ParamTable t);

    std::string enteredText(app::ParamField f) const override;
    void refresh() override;
    void showPage(app::ParamPage page) override;
    void showMessage(const std::string& text) override;
    bool confirm(const std::string& text) override;
    void setStoreEnabled(bool enabled) override;

    QTabWidget* pages = nullptr;
    QPushButton* storeRamButton = nullptr;
    QPushButton* storeEepromButton = nullptr;
    QPushButton* defaultsButton = nullptr;
    QPushButton* dumpButton = nullptr;
    QPushButton* dump2Button = nullptr;
    QLabel* statusLabel = nullptr;

private:
    QWidget* buildPage(app::ParamPage page);
    void markChanges();
    void loadFile();
    void saveFile();

    std::unique_ptr<app::ProbeParamsEditor> m_editor;
    std::map<app::ParamField, QWidget*> m_fields;
    std::map<app::ParamField, QLabel*> m_fieldLabels;
    std::vector<QCheckBox*> m_flags;
    std::map<app::ParamTable, TablePlot*> m_plots;
    std::map<app::ParamTable, QLabel*> m_tableLabels;
    std::vector<QLabel*> m_identity;
    QTimer m_presence;
    bool m_refreshing = false;
};

} // namespace pyrolog::ui
