/*
 * Editing support for virtual probes kept in a virtual-probe INI file: formula-building helpers, a
 * formula test, the settings of one vprobe section, and the list of sections. VProbeSettings reads
 * its section's stored values at construction and takes display and colour from the live probe
 * when one is given. apply() validates the depth, pushes the new state into the live probe or a
 * scratch one, and has that probe save its settings. VProbeFileList opens the file afresh for each
 * call.
 */
#include "app/vprobeSettings.h"

#include "params/xxbtea.h"
#include "platform/iniFileEx.h"
#include "vprobe/probeValues.h"
#include "vprobe/vprobes.h"

#include <filesystem>

namespace pyrolog::app {

namespace {

std::string sectionName(uint32_t n) {
    return "vprobe" + std::to_string(n);
}

} // namespace

std::string appendToFormula(const std::string& formula, const std::string& piece) {
    return formula + " " + piece;
}

std::string appendLog(const std::string& formula, const std::string& base) {
    // An empty base falls back to 10, e.g. appendLog("x", "") gives "x # 10".
    return formula + " # " + (base.empty() ? std::string("10") : base);
}

const std::vector<std::string>& formulaButtons() {
    static const std::vector<std::string> buttons = {"^", "*", "/", "+", "-", ">", "<", "(", ")"};
    return buttons;
}

FormulaTestResult testFormula(const std::string& formula, const vprobe::TProbeValues* values) {
    FormulaTestResult r;
    std::vector<int> probes;
    try {
        // A parse failure leaves ok false with the parser's message; a value error while
        // calculating keeps ok true with the parsed text, because the formula is valid but could
        // not be evaluated.
        auto tree = vprobe::parseFormula(formula, values, probes);
        r.parsed = tree->GetString();
        r.ok = true;
        try {
            r.message = "= " + vprobe::formatFormulaNumber(tree->Calculate());
        } catch (const vprobe::EFormulaValueError& e) {
            r.message = e.what();
        }
    } catch (const vprobe::EFormulaException& e) {
        r.message = e.what();
    }
    return r;
}

VProbeSettings::VProbeSettings(std::string fileName, uint32_t section, vprobe::TVProbe* live)
    : m_fileName(std::move(fileName)), m_section(section), m_live(live) {
    platform::TIniFileEx ini(m_fileName, vprobe::virtualProbeFile);
    const std::string s = sectionName(section);
    m_state.description = ini.ReadString(s, "Description", "Virtual " + std::to_string(section));
    m_state.i2tFileName = ini.ReadString(s, "I2TFileName", "");
    const int depth = ini.ReadInteger(s, "AvgDepth", 0);
    // A missing or non-positive depth means averaging off, and the state keeps its default depth.
    m_state.average = depth > 0;
    if (depth > 0) m_state.depth = depth;
    // When an AuxOutput key exists, the formula is read from it instead of Output, and apply()
    // carries that choice through auxFormula.
    m_auxFormula = ini.ValueExists(s, "AuxOutput");
    m_state.formula = ini.ReadString(s, m_auxFormula ? "AuxOutput" : "Output", "");
    if (m_live) {
        m_state.display = m_live->display;
        m_state.color = m_live->color;
    }
}

std::string VProbeSettings::apply(const VProbeSettingsState& s) {
    // The range check comes before anything changes, so a rejected depth leaves the probe and the
    // file untouched.
    if (s.depth < kMinAvgDepth || s.depth > kMaxAvgDepth)
        return "The averaging depth must be between " + std::to_string(kMinAvgDepth) + " and " +
               std::to_string(kMaxAvgDepth) + ".";
    vprobe::TVProbe scratch(nullptr, m_section);
    // Without a live probe a scratch one carries the stored formula and aux flag, so SaveSettings
    // writes them back unchanged unless the formula was edited.
    vprobe::TVProbe& vp = m_live ? *m_live : scratch;
    if (!m_live) {
        vp.formulaStr = m_state.formula;
        vp.auxFormula = m_auxFormula;
    }
    vp.display = s.display;
    vp.color = s.color;
    vp.i2tFileName = s.i2tFileName;
    // SetFormula runs only for an edited formula, so an unchanged one is not parsed again.
    if (s.formulaEdited) vp.SetFormula(s.formula);
    vp.avgBuffer.SetDepth(uint32_t(s.depth));
    vp.average = s.average;
    vp.description = s.description;
    platform::TIniFileEx ini(m_fileName, vprobe::virtualProbeFile);
    vp.SaveSettings(ini);
    m_state = s;
    // The state keeps the formula as the probe holds it after SetFormula, and the edit flag is
    // reset for the next apply.
    m_state.formula = vp.formulaStr;
    m_state.formulaEdited = false;
    return {};
}

std::string VProbeFileList::editable() const {
    std::string bytes;
    try {
        bytes = platform::readWholeFile(m_fileName, vprobe::virtualProbeFile);
    } catch (const platform::WholeFileError& e) {
        // A file not there yet is made by the first edit.
        std::error_code ec;
        // A file that cannot be opened because it does not exist counts as editable; any other
        // read failure refuses with its message.
        if (e.reason() == platform::TWholeFile::cannotOpen &&
            !std::filesystem::exists(m_fileName, ec))
            return {};
        return std::string(e.what()) + "; the virtual probes cannot be edited.";
    }
    // Only the first 30 bytes are inspected to decide whether the file is enciphered.
    if (params::looksEnciphered(std::string_view(bytes).substr(0, 30)))
        return "The virtual probes of " + m_fileName + " are enciphered and cannot be edited.";
    return {};
}

std::vector<std::string> VProbeFileList::descriptions() const {
    platform::TIniFileEx ini(m_fileName, vprobe::virtualProbeFile);
    std::vector<std::string> list;
    const int n = vprobe::vprobeCount(ini);
    // Sections are numbered from 1 to the count, and a section without a description shows
    // "Virtual n".
    for (int i = 1; i <= n; ++i)
        list.push_back(ini.ReadString(sectionName(uint32_t(i)), "Description",
                                      "Virtual " + std::to_string(i)));
    return list;
}

uint32_t VProbeFileList::add(const std::string& description) {
    platform::TIniFileEx ini(m_fileName, vprobe::virtualProbeFile);
    return vprobe::addVProbeSection(ini, description);
}

void VProbeFileList::remove(uint32_t section) {
    platform::TIniFileEx ini(m_fileName, vprobe::virtualProbeFile);
    vprobe::deleteVProbeSection(ini, section);
}

} // namespace pyrolog::app
