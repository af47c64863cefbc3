#pragma once
// The probe parameter window's logic: one probe's parameter record edited as a copy, checked
// field by field, and handed to the probe thread to store in RAM or in EEPROM.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "operations/paramFields.h"
#include "operations/paramTableEdit.h"
#include "params/prbParams.h"

namespace pyrolog::probe {
class TProbeCommBase;
}
namespace pyrolog::acquisition {
class Session;
}

namespace pyrolog::app {

class TProbeOperationStatus;

extern const char* const modbusAddressQuestion;
extern const char* const eepromDumpedMessage;
extern const char* const eepromNotDumpedMessage;
extern const char* const probeGoneMessage;

// The window's face; the widget implements it, tests script it.
class ProbeParamsView {
public:
    virtual ~ProbeParamsView() = default;
    // The text the user has in a field now.
    virtual std::string enteredText(ParamField f) const = 0;
    // Shows every field from the record again, with its changed mark.
    virtual void refresh() = 0;
    virtual void showPage(ParamPage page) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual bool confirm(const std::string& text) = 0; // OK/Cancel
    virtual void setStoreEnabled(bool enabled) = 0;
};

// Finds the probe thread again each time it is needed: the window keeps no pointer to it.
using ProbeLookup = std::function<probe::TProbeCommBase*()>;

class ProbeParamsEditor {
public:
    ProbeParamsEditor(ProbeParamsView& view, TProbeOperationStatus& operations, ProbeLookup probe);

    const params::TProbeParams& edited() const { return m_edit; }
    const params::TProbeParams& stored() const { return m_stored; }
    std::string title() const;
    bool probePresent() const;

    // Takes the texts of all fields into the copy; false (after a message, on the field's page)
    // at the first refused one. A MODBUS address away from 1 is asked about first.
    bool commitFields();
    // "Calculate": the shortest safe watchdog timeout for the entered log rate, as the field's
    // text; empty after a message when there is none.
    std::string safeWatchdogText();
    void setFlag(size_t index, bool value);
    bool flag(size_t index) const;
    bool fieldChanged(ParamField f) const;
    bool flagChanged(size_t index) const;
    bool tableChanged(ParamTable t) const;

    params::TLookupTable& table(ParamTable t);
    TableKind tableKind(ParamTable t) const;
    void setTableRows(ParamTable t, const std::vector<params::TLookupEntry>& rows);

    // Each returns true on success; the outcome is shown either way.
    bool storeInRam();
    bool storeInEeprom();
    void revert();
    // "Reset to Factory Defaults...": after the user agreed, the factory settings in the copy,
    // shown as changes; the probe takes them only when they are stored.
    bool resetToDefaults();
    bool loadFile(const std::string& path);
    bool saveFile(const std::string& path);
    // Reads one of the probe's EEPROMs (2 only on a probe that has two) into the file named
    // after its serial number; returns its path.
    std::optional<std::string> dumpEeprom(int eeprom = 1);
    bool hasSecondEeprom() const { return m_stored.Fv9Probe; }
    static std::string dumpFileName(const std::string& folder, const std::string& serial, int n);

    // Called when the probe list changed: a probe that went away disables storing.
    void probesChanged();

private:
    probe::TProbeCommBase* onlineProbe();
    bool store(bool eeprom);

    ProbeParamsView& m_view;
    TProbeOperationStatus& m_operations;
    ProbeLookup m_probe;
    std::string m_port;
    ChannelSpans m_spans;
    params::TProbeParams m_stored{""};
    params::TProbeParams m_edit{""};
};

// The probe the main window's "Probes..." and "Probe Settings..." items edit, or why none.
struct ProbeSettingsTarget {
    probe::TProbeCommBase* probe = nullptr;
    std::string refusal;
};
// "Probes...": the first online probe thread.
ProbeSettingsTarget firstOnlineProbe(const std::vector<probe::TProbeCommBase*>& threads);
// "Probe Settings..." of one channel: its probe thread, if any.
ProbeSettingsTarget channelProbe(probe::TProbeCommBase* prb);

// The same over the acquisition session's probes: the probe to edit, or why none.
struct ProbeSettingsChoice {
    acquisition::ProbeRef probe;
    std::string refusal;
};
ProbeSettingsChoice firstOnlineProbe(const acquisition::Session& session);
ProbeSettingsChoice channelProbe(const acquisition::ProbeRef& probe);

} // namespace pyrolog::app
