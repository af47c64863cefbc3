#pragma once
// The logic of "All Probes": one column per running probe, one row per main setting, working
// copies of every probe's parameter record. Settings of one column are copied to chosen probes
// and the changed records are stored to all of them at once through the operation window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "operations/probeOperationStatus.h"

namespace pyrolog::app {

// One row of the grid: how a setting reads, and how it passes from one record to another.
struct ProbeSetting {
    std::string caption;
    std::function<std::string(const params::TProbeParams&, bool fahrenheit)> show;
    std::function<void(params::TProbeParams& to, const params::TProbeParams& from)> copy;
};
const std::vector<ProbeSetting>& allProbesSettings();

// "" when the window may open, else the message for the user.
std::string allProbesRefusal(const std::vector<acquisition::ProbeRef>& probes);

class AllProbes {
public:
    // Takes every running probe of the list; the session they belong to must outlive this object.
    explicit AllProbes(const std::vector<acquisition::ProbeRef>& probes);
    ~AllProbes();

    int columns() const { return int(m_columns.size()); }
    static int rows() { return int(allProbesSettings().size()); }
    const std::string& header(int col) const;
    std::string cell(int row, int col, bool fahrenheit) const;
    // Not every probe has the same value.
    bool differs(int row) const;
    // The column's working copy differs from what its probe has.
    bool changed(int row, int col) const;
    bool pending(int col) const;
    bool anyPending() const;

    // Copies the chosen settings of column `from` into the chosen columns' working copies.
    void copyColumn(int from, const std::vector<int>& settingRows, const std::vector<int>& to);
    // Undoes every change not yet stored.
    void revert();

    // Hands every changed record to its probe: RAM (the probes apply it) or EEPROM. Probes that
    // went away meanwhile are skipped. After a clean store the stored copies become the new
    // reference.
    OperationResult store(TProbeOperationStatus& ops, bool eeprom);
    // Whether the session still holds the probes the columns were taken from.
    bool probesPresent() const;

private:
    struct TColumn;

    std::vector<std::unique_ptr<TColumn>> m_columns;
};

} // namespace pyrolog::app
