#pragma once
// The service mode's commands of the main window: the probes' tables written to text files, and
// table files loaded into a running probe's tables.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/prbConfig.h"

namespace pyrolog::probe {
class TProbeComm;
class TThreadList;
} // namespace pyrolog::probe

namespace pyrolog::acquisition {
class Session;
}

namespace pyrolog::app {

class TProbeOperationStatus;
class LoadTables;

// The kinds of table a dump writes, numbered as the menu numbers them (1..9).
struct TTableKind {
    int number;
    const char* name; // in the file names
};
const std::array<TTableKind, 9>& tableKinds();

// The file chosen in the save dialog, taken apart: base name before the first ".", trimmed.
struct DumpTarget {
    std::string folder, base, ext;
};
DumpTarget dumpTarget(const std::string& chosenFile);

// Writes the tables of one probe thread (kind 1..9, or 0 for all of them) as
// target.folder/base_SERIAL_KIND.ext; returns the files written and adds "file: reason" to
// failures for each table that could not be written.
std::vector<std::string> dumpProbeTables(probe::TProbeComm& thread, int kind,
                                         const DumpTarget& target,
                                         std::vector<std::string>& failures);

// What the commands ask of the window.
class ServiceView {
public:
    virtual ~ServiceView() = default;
    virtual void showMessage(const std::string& text) = 0;
    // The save dialog for text files (default extension "txt") starting in folder; "" on Cancel.
    virtual std::string askSaveFile(const std::string& folder, const std::string& title) = 0;
    // Shows the load-tables window modally.
    virtual void runLoadTables(LoadTables& window) = 0;
};

class ServiceCommands {
public:
    ServiceCommands(ServiceView& view, probe::TThreadList& registry,
                    TProbeOperationStatus& operations, core::TConfig& config);
    // Over the probes of an acquisition session.
    ServiceCommands(ServiceView& view, acquisition::Session& session,
                    TProbeOperationStatus& operations, core::TConfig& config);

    // Kind 1..9, or 0 for all of them. Returns the files written.
    std::vector<std::string> dumpTables(int kind);
    void loadTables();
    // The folder dumps start in, created when missing.
    static std::string serviceFolder();

private:
    ServiceView& m_view;
    probe::TThreadList& m_registry;
    TProbeOperationStatus& m_operations;
    core::TConfig& m_config;
};

// The load-tables window: one entry per probe that was running when it opened, a table of the
// probe's parameters, and a table file to put in it, stored into the probe's RAM by its thread.
class LoadTables {
public:
    struct TEntry {
        std::string caption; // "Probe #" + (channel + 1) + ": " + serial number
        int index;           // in the registry
    };
    // The tables of the parameters a file can go into.
    static const std::vector<std::string>& tableNames();

    LoadTables(probe::TThreadList& registry, TProbeOperationStatus& operations,
               core::TConfig& config);
    const std::vector<TEntry>& entries() const { return m_entries; }
    // Loads the file into table `table` (of tableNames) of entry `entry`; returns the message for
    // the user.
    std::string load(int entry, int table, const std::string& fileName);

private:
    probe::TThreadList& m_registry;
    TProbeOperationStatus& m_operations;
    core::TConfig& m_config;
    uint64_t m_generation;
    std::vector<TEntry> m_entries;
};

} // namespace pyrolog::app
