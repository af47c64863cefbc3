// The service mode's table dumps and table loading.
#include "operations/serviceCommands.h"

#include <filesystem>
#include <memory>

#include "acquisition/session.h"
#include "core/globals.h"
#include "data/fileUtils.h"
#include "operations/probeOperationStatus.h"
#include "params/lookupTables.h"
#include "params/paramsError.h"
#include "params/prbParams.h"
#include "params/xxbtea.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"

namespace pyrolog::app {

namespace fs = std::filesystem;
using probe::TProbeComm;

// The kinds are listed by number, so kind n sits at index n - 1; dumpTables relies on this for its
// title.
const std::array<TTableKind, 9>& tableKinds() {
    static const std::array<TTableKind, 9> kinds{{{1, "i2t"},
                                                  {2, "emissivity"},
                                                  {3, "fit"},
                                                  {4, "vdepth"},
                                                  {5, "e2c"},
                                                  {6, "e2t"},
                                                  {7, "i2t2"},
                                                  {8, "i2t_Z"},
                                                  {9, "i2t2_Z"}}};
    return kinds;
}

namespace {

// Strips spaces and tabs at both ends; an all-blank string gives "".
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The table of one kind of one probe thread, copied so that writing it takes no lock of the probe.
std::unique_ptr<params::TLookupTable> tableOfKind(TProbeComm& t, const params::TProbeParams& p,
                                                  int kind) {
    // Kinds 1, 7, 8 and 9 are I2T tables copied through the thread's own copy methods. Every other
    // kind comes from the params record: 3 is the fit table, 4 the vdepth table, and 2, 5 and 6
    // all the emissivity table.
    if (kind == 1 || kind == 7 || kind == 8 || kind == 9) {
        auto i2t = std::make_unique<params::TI2TTable>("i2t");
        if (kind == 1) t.copyI2T(*i2t);
        if (kind == 7) t.copyI2T2(*i2t);
        if (kind == 8) t.copyI2T_Z(*i2t);
        if (kind == 9) t.copyI2T2_Z(*i2t);
        return i2t;
    }
    auto table = std::make_unique<params::TEmissivityTable>();
    if (kind == 3)
        p.FfitTable->Copy(*table);
    else if (kind == 4)
        p.FvdepthTable->Copy(*table);
    else
        p.FemissivityTable->Copy(*table);
    table->xtemp = true;
    return table;
}

// An empty or missing TableKey setting gives the default key; any other text is parsed as the key.
params::TTeaKey tableKey(core::TConfig& config) {
    const std::string hex = config.readString("Global", "TableKey", "");
    return hex.empty() ? params::defaultTableKey() : params::parseTableKey(hex);
}

} // namespace

// The base is the file name up to its first '.', trimmed, and the extension is the last one, or
// ".txt" when there is none. "/d/run.v2.csv" gives folder "/d", base "run" and ext ".csv".
DumpTarget dumpTarget(const std::string& chosenFile) {
    const fs::path p(chosenFile);
    const std::string name = p.filename().string();
    DumpTarget t;
    t.folder = p.parent_path().string();
    t.base = trimmed(name.substr(0, name.find('.')));
    t.ext = p.has_extension() ? p.extension().string() : ".txt";
    return t;
}

ServiceCommands::ServiceCommands(ServiceView& view, probe::TThreadList& registry,
                                 TProbeOperationStatus& operations, core::TConfig& config)
    : m_view(view), m_registry(registry), m_operations(operations), m_config(config) {}

ServiceCommands::ServiceCommands(ServiceView& view, acquisition::Session& session,
                                 TProbeOperationStatus& operations, core::TConfig& config)
    : ServiceCommands(view, session.probes(), operations, config) {}

// A failure to create the folder is ignored, and the path is returned either way.
std::string ServiceCommands::serviceFolder() {
    const fs::path folder = fs::path(core::globals().exeDir) / "service";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder.string();
}

// The title looks the kind up with at(kind - 1), so a kind outside 0..9 throws std::out_of_range.
std::vector<std::string> ServiceCommands::dumpTables(int kind) {
    std::vector<std::string> written;
    if (m_registry.Count() == 0) {
        m_view.showMessage("No probes connected.");
        return written;
    }
    const auto& kinds = tableKinds();
    const std::string title = kind == 0 ? std::string("Save all the probe's tables to files.")
                                        : "Save the probe's " +
                                              std::string(kinds.at(size_t(kind - 1)).name) +
                                              " table to a file.";
    const std::string chosen = m_view.askSaveFile(serviceFolder(), title);
    if (chosen.empty()) return written;
    const DumpTarget target = dumpTarget(chosen);

    std::vector<std::string> failures;
    for (int i = 0; i < m_registry.Count(); ++i) {
        TProbeComm& t = *m_registry.Get(i);
        // Threads in csNoProbe are skipped. Failures are collected across all probes and shown
        // once, after every probe has been written.
        if (t.getState() == probe::csNoProbe) continue;
        for (std::string& file : dumpProbeTables(t, kind, target, failures))
            written.push_back(std::move(file));
    }
    if (!failures.empty()) {
        std::string text = "These tables were not written:";
        for (const std::string& f : failures)
            text += "\n" + f;
        m_view.showMessage(text);
    }
    return written;
}

std::vector<std::string> dumpProbeTables(TProbeComm& t, int kind, const DumpTarget& target,
                                         std::vector<std::string>& failures) {
    std::vector<std::string> written;
    // The snapshot is held for the whole loop, so p stays valid while the tables are copied.
    const auto probe = t.snapshot();
    const params::TProbeParams& p = *probe->params;
    for (const TTableKind& k : tableKinds()) {
        if (kind != 0 && k.number != kind) continue;
        // Kinds 8 and 9 are skipped when GetBB_Z_Enabled is false.
        if (k.number >= 8 && !p.GetBB_Z_Enabled()) continue;
        // A serial number never reaches outside the chosen folder.
        const std::string file =
            (fs::path(target.folder) / (target.base + "_" + data::safeFileNamePart(probe->serial) +
                                        "_" + k.name + target.ext))
                .string();
        try {
            // Any exception from copying or saving becomes a failure entry, so the remaining
            // tables are still written.
            tableOfKind(t, p, k.number)->save(file);
            written.push_back(file);
        } catch (const std::exception& e) {
            failures.push_back(file + ": " + e.what());
        }
    }
    return written;
}

void ServiceCommands::loadTables() {
    if (m_registry.Count() == 0) {
        m_view.showMessage("Unable to load tables. There are no probes present.");
        return;
    }
    // The window is built first only to find out whether any probe is online; with none it is
    // never shown.
    LoadTables window(m_registry, m_operations, m_config);
    if (window.entries().empty()) {
        m_view.showMessage("Unable to load tables. There are no probes currently online.");
        return;
    }
    m_view.runLoadTables(window);
}

// ---- load-tables window

const std::vector<std::string>& LoadTables::tableNames() {
    static const std::vector<std::string> names{"emissivity", "fit", "vdepth"};
    return names;
}

// Only probes online at construction get an entry. Each entry keeps its registry index, and the
// registry generation is kept too.
LoadTables::LoadTables(probe::TThreadList& registry, TProbeOperationStatus& operations,
                       core::TConfig& config)
    : m_registry(registry), m_operations(operations), m_config(config),
      m_generation(registry.generation()) {
    for (int i = 0; i < registry.Count(); ++i) {
        const TProbeComm& t = *registry.Get(i);
        if (t.online())
            m_entries.push_back(
                {"Probe #" + std::to_string(t.channelID + 1) + ": " + t.snapshot()->serial, i});
    }
}

std::string LoadTables::load(int entry, int table, const std::string& fileName) {
    // Checks the indexes first, so nothing is read for an out-of-range probe or table.
    if (entry < 0 || entry >= int(m_entries.size()) || table < 0 ||
        table >= int(tableNames().size()))
        return "Choose a probe and a table first.";
    const TEntry& e = m_entries[size_t(entry)];
    const std::string& name = tableNames()[size_t(table)];
    // The probe threads were made anew since the window opened: its entries name other threads.
    if (m_registry.generation() != m_generation || e.index >= m_registry.Count())
        return e.caption + " is no longer connected; the table was not loaded.";
    TProbeComm& t = *m_registry.Get(e.index);
    if (!t.online()) return e.caption + " is not online; the table was not loaded.";

    // Edits a copy of the probe's current record; the probe takes the new table only through
    // SaveParamsToRAM.
    auto copy = std::make_unique<params::TProbeParams>("load tables");
    copy->Assign(*t.snapshot()->params);
    // "fit" selects the fit table, "vdepth" the vdepth table, and any other name the emissivity
    // table.
    params::TLookupTable* dest = name == "fit" ? copy->FfitTable.get()
                                 : name == "vdepth"
                                     ? static_cast<params::TLookupTable*>(copy->FvdepthTable.get())
                                     : copy->FemissivityTable.get();
    try {
        params::TLookupTable read;
        read.ReadFromFile(fileName, tableKey(m_config));
        // An empty file is refused before the destination is touched.
        if (read.Count() == 0) return "The file " + fileName + " holds no table rows.";
        // The destination's xtemp and ytemp are set on the read table before it is copied over the
        // destination, so Copy carries the destination's own values of them.
        read.xtemp = dest->xtemp;
        read.ytemp = dest->ytemp;
        read.Copy(*dest);
    } catch (const std::exception& ex) {
        return "The " + name + " table was not loaded from " + fileName + ": " + ex.what();
    }
    // Stored in RAM only. On failure each reported reason goes on its own line after the message.
    const OperationResult r = m_operations.SaveParamsToRAM(t, *copy);
    if (!r.ok()) {
        std::string why;
        for (const auto& f : r.failures)
            why += "\n" + f;
        return "The " + name + " table was not loaded into " + e.caption + "." + why;
    }
    return "The " + name + " table from " + fileName + " was loaded into " + e.caption + ".";
}

} // namespace pyrolog::app
