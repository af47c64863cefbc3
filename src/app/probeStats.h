#pragma once
// The logic of "Probe Statistics": one column per probe (two for a probe with a second head) of
// figures from the probes' averaging buffers, the sample size kept in [Stats].

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "data/exBuffers.h"

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

// What the window needs of a probe.
class StatsSource {
public:
    virtual ~StatsSource() = default;
    virtual std::string name() const = 0;
    virtual bool online() const = 0;
    virtual bool secondHead() const = 0;
    virtual data::TAverageBuffer& buffer() = 0;
    virtual void setAveraging(bool on, bool minMaxInSample) = 0;
};

// The probes as sources. They keep the references and look the probes up at every use: once the
// session's probes are closed (a connection change) every source shows an offline probe.
std::vector<std::unique_ptr<StatsSource>>
probeStatsSources(const std::vector<acquisition::ProbeRef>& probes);

struct TColInfo {
    int thread = 0;
    bool useCurrent2 = false;
    std::string header;
};

class ProbeStats {
public:
    using Cells = std::array<std::string, 6>; // in the order of data::statsRowCaptions

    // currentMode: currents when the graph shows currents, temperatures otherwise.
    ProbeStats(std::vector<std::unique_ptr<StatsSource>> sources, core::TConfig& cfg,
               bool currentMode);

    const std::vector<TColInfo>& columns() const { return m_columns; }
    bool currentMode() const { return m_currentMode; }
    int sampleSize() const { return m_sampleSize; }

    // Showing: the stored sample size becomes every buffer's depth and averaging starts.
    void FormShow(bool minMaxInSample);
    // "Set": "" when applied, else the message for the user.
    std::string setSampleSize(const std::string& text);
    // "Clear Averages".
    void clearAverages();
    // "Show min && max only within sample size".
    void setInSample(bool minMaxInSample);
    // Timer tick: the cells of every column, blank for an offline probe.
    std::vector<Cells> refresh(bool fahrenheit);
    // Closing: averaging off and the sample size written back.
    void FormClose();

private:
    std::vector<std::unique_ptr<StatsSource>> m_sources;
    std::vector<TColInfo> m_columns;
    core::TConfig& m_cfg;
    bool m_currentMode;
    int m_sampleSize = 10;
};

} // namespace pyrolog::app
