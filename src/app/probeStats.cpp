/*
 * Gives the statistics window one source per probe that exists and one column per head, and keeps
 * the probes' average buffers in step with the window. probeStatsSources names the sources so that
 * no two columns share a name. ProbeStats expects FormShow before use, which sets each buffer's
 * depth from the config and turns averaging on. refresh reads six figures per column, with a
 * probe's second head in its own column over the same buffer, and FormClose turns averaging off
 * and saves the sample size.
 */
#include "app/probeStats.h"

#include <charconv>
#include <stdexcept>

#include "core/prbConfig.h"
#include "data/channelNames.h"
#include "operations/probeReadings.h"

namespace pyrolog::app {

namespace {

// A probe looked up at every use: after a connection change (the session's probes closed) the
// source shows an offline probe and reaches no connection.
class ProbeSource : public StatsSource {
public:
    ProbeSource(const acquisition::ProbeRef& probe, std::string name)
        : m_probe(probe), m_name(std::move(name)) {}
    std::string name() const override { return m_name; }
    bool online() const override { return m_probe.online(); }
    // A second column exists for a dual-head probe, or for a V9 probe with FBB_Z_Enabled set.
    bool secondHead() const override {
        const auto probe = m_probe.snapshot();
        if (!probe) return false;
        const params::TProbeParams& p = *probe->params;
        return p.FdualHead || (p.Fv9Probe && p.FBB_Z_Enabled);
    }
    data::TAverageBuffer& buffer() override {
        data::TAverageBuffer* b = averageBuffer(m_probe);
        // Once the probe is gone, an empty local buffer is returned so callers never get a null
        // reference.
        return b ? *b : m_gone;
    }
    void setAveraging(bool on, bool minMaxInSample) override {
        app::setAveraging(m_probe, on, minMaxInSample);
    }

private:
    acquisition::ProbeRef m_probe;
    std::string m_name;
    data::TAverageBuffer m_gone{100}; // what a source whose probe is gone shows: nothing
};

} // namespace

std::vector<std::unique_ptr<StatsSource>>
probeStatsSources(const std::vector<acquisition::ProbeRef>& probes) {
    // Each column is headed with its probe's name (its port until the probe is identified).
    std::vector<acquisition::ProbeRef> present;
    std::vector<data::ChannelIdentity> ids;
    for (const acquisition::ProbeRef& ref : probes) {
        const auto probe = ref.snapshot();
        if (!probe) continue;
        present.push_back(ref);
        std::string name =
            probe->serial.empty()
                ? std::string()
                : data::probeDescription(probe->params->strings.probeName, probe->serial);
        // A probe without a serial number is named by its displayName.
        ids.push_back({name.empty() ? probe->displayName : name, probe->link});
    }
    // The names come back in the same order as ids, so names[i] belongs to present[i].
    const std::vector<std::string> names = data::distinctChannelNames(ids);
    std::vector<std::unique_ptr<StatsSource>> out;
    for (size_t i = 0; i < present.size(); ++i)
        out.push_back(std::make_unique<ProbeSource>(present[i], names[i]));
    return out;
}

ProbeStats::ProbeStats(std::vector<std::unique_ptr<StatsSource>> sources, core::TConfig& cfg,
                       bool currentMode)
    : m_sources(std::move(sources)), m_cfg(cfg), m_currentMode(currentMode) {
    for (size_t i = 0; i < m_sources.size(); ++i) {
        const std::string name = m_sources[i]->name();
        m_columns.push_back({int(i), false, name});
        // Each column records its source index, and the second-head column reads the source's
        // second current.
        if (m_sources[i]->secondHead()) m_columns.push_back({int(i), true, name + "(2)"});
    }
}

void ProbeStats::FormShow(bool minMaxInSample) {
    m_sampleSize = m_cfg.readInteger("Stats", "sampleSize", 10);
    // A missing or non-positive stored size falls back to 10.
    if (m_sampleSize <= 0) m_sampleSize = 10;
    for (auto& s : m_sources) {
        try {
            s->buffer().SetDepth(uint32_t(m_sampleSize));
        } catch (const std::exception&) {
            // A stored size beyond the buffer's limit: the buffer keeps its depth.
        }
        s->setAveraging(true, minMaxInSample);
    }
}

std::string ProbeStats::setSampleSize(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    // The whole text must be a positive integer: "", "12a" and "0" are all refused. An empty
    // return means success.
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || p != end || n <= 0)
        return "Please enter a sample size greater than zero.";
    try {
        for (auto& s : m_sources)
            s->buffer().SetDepth(uint32_t(n));
    } catch (const std::exception& e) {
        return e.what();
    }
    m_sampleSize = n;
    return {};
}

void ProbeStats::clearAverages() {
    for (auto& s : m_sources)
        s->buffer().Clear();
}

void ProbeStats::setInSample(bool minMaxInSample) {
    for (auto& s : m_sources)
        s->setAveraging(true, minMaxInSample);
}

std::vector<ProbeStats::Cells> ProbeStats::refresh(bool fahrenheit) {
    std::vector<Cells> out;
    for (const TColInfo& c : m_columns) {
        StatsSource& s = *m_sources[size_t(c.thread)];
        Cells cells;
        // An offline source's column keeps its default-constructed cells.
        if (s.online()) {
            const data::TStatsFigures f =
                data::statsFigures(s.buffer(), m_currentMode, c.useCurrent2, fahrenheit);
            const double values[6] = {f.mean, f.noise, f.stdDev, f.min, f.max, f.peakToPeak};
            for (size_t r = 0; r < 6; ++r)
                cells[r] = data::formatStatsValue(values[r], m_currentMode);
        }
        out.push_back(cells);
    }
    return out;
}

void ProbeStats::FormClose() {
    for (auto& s : m_sources)
        s->setAveraging(false, false);
    // Saves the last accepted size, which FormShow reads back next time.
    m_cfg.WriteInteger("Stats", "sampleSize", m_sampleSize);
}

} // namespace pyrolog::app
