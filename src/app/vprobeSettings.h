#pragma once
// The logic of the virtual probe settings: the list of virtual probes in vprobe.ini (add, edit,
// delete), the fields of one virtual probe, the formula builder and the formula test.

#include "vprobe/Formula.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrolog::vprobe {
class TProbeValues;
class TVProbe;
} // namespace pyrolog::vprobe

namespace pyrolog::app {

// The fields of one virtual probe as the window shows them.
struct VProbeSettingsState {
    std::string description;
    bool display = true;
    uint32_t color = 0; // 0x00BBGGRR
    std::string i2tFileName;
    bool average = false;
    int depth = 100;
    std::string formula;
    bool formulaEdited = false;
};

inline constexpr const char* kFormulaCaption =
    "Formula (change takes effect after restarting Pyrolog)";
// What the probe names of a formula stand for, shown under the formula.
inline constexpr const char* kFormulaHelp =
    "Probe names (n: the number of the port COMn):\n"
    "COMnD1 or COMn: the channel-1 detector current of the probe on COMn, in A, "
    "e.g. COM3D1 - 0.5 * COM4D2\n"
    "COMnD2: its channel-2 detector current, in A, e.g. COM3D2 / COM3D1\n"
    "COMnT or COMnSLOT2: the value the probe is set to output. For a probe that sends "
    "temperature this is the second value it sends: its current (in A) when it sends "
    "temperature and current, so (COM1T + COM2T) / 2 is then no mean temperature. Otherwise "
    "the output chosen in the probe (channel 1 or 2 loss or temperature, or the temperature; 0 "
    "when none is chosen), e.g. COM2T > COM3T\n"
    "A formula naming a port without a probe, or a probe that has sent no reading yet, has no "
    "value: the virtual probe shows \"VP ERR\" rather than a temperature computed from 0.";
inline constexpr int kMinAvgDepth = 1, kMaxAvgDepth = 10000;

// The formula builder: each piece is appended with a blank before it.
std::string appendToFormula(const std::string& formula, const std::string& piece);
// "Log": the value stands left of "#", the base (default 10) right of it.
std::string appendLog(const std::string& formula, const std::string& base);
// The operator pieces of the builder's buttons, in button order.
const std::vector<std::string>& formulaButtons();

struct FormulaTestResult {
    bool ok = false;
    std::string parsed;  // the bracketed form, when the formula parsed
    std::string message; // the value, or the error text
};
// Parses the formula and, with live values, computes it.
FormulaTestResult testFormula(const std::string& formula, const vprobe::TProbeValues* values);

// One virtual probe's section of vprobe.ini, and the live virtual probe of that section if the
// program runs one.
class VProbeSettings {
public:
    VProbeSettings(std::string fileName, uint32_t section, vprobe::TVProbe* live);

    const VProbeSettingsState& state() const { return m_state; }
    // OK: "" when stored, else the message for the user (nothing is stored then).
    std::string apply(const VProbeSettingsState& s);

private:
    std::string m_fileName;
    uint32_t m_section;
    vprobe::TVProbe* m_live;
    bool m_auxFormula = false;
    VProbeSettingsState m_state;
};

// The list of the file's virtual probes by description, for the add/edit/delete window.
class VProbeFileList {
public:
    explicit VProbeFileList(std::string fileName) : m_fileName(std::move(fileName)) {}
    // "" when the file can be edited, else why not (an enciphered file).
    std::string editable() const;
    std::vector<std::string> descriptions() const;
    uint32_t add(const std::string& description);
    void remove(uint32_t section);
    const std::string& fileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

} // namespace pyrolog::app
