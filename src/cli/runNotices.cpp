/*
 * Reports problems that arise during a run on the error stream, once per cause, when print is
 * called repeatedly while the run goes on. VirtualProbeNotices keeps, per probe index, the last
 * error it reported and prints again only when that error changes. RecordingNotices keeps the
 * names of channels already reported and never names one twice.
 */
#include "cli/runNotices.h"

#include <algorithm>
#include <ostream>

#include "cli/cliCommand.h"
#include "data/DataBuffer.h"
#include "vprobe/vprobes.h"

namespace pyrolog::cli {

void VirtualProbeNotices::print(const vprobe::TVirtualProbes& probes, std::ostream& err) {
    // Keeps the entries already held; probes added since the last call start with an empty string.
    m_said.resize(size_t(probes.count()));
    for (int v = 0; v < probes.count(); ++v) {
        if (probes.sourceChannel(v) < 0) continue;
        const vprobe::TVProbeReading r = probes.at(v).latest();
        // Errors "A", "A", "B" over three calls print two lines: one for A and one for B.
        if (r.failures == 0 || r.lastError == m_said[size_t(v)]) continue;
        m_said[size_t(v)] = r.lastError;
        err << "# VP" << v + 1 << " (" << escapeControls(probes.at(v).description)
            << "): no virtual reading: " << escapeControls(r.lastError) << "\n";
    }
}

void RecordingNotices::print(const std::vector<std::string>& names,
                             const std::vector<const data::TDiskDataBuffer*>& recordings,
                             std::ostream& err) {
    for (size_t i = 0; i < recordings.size() && i < names.size(); ++i) {
        if (!recordings[i]) continue;
        const std::string why = recordings[i]->recordingError();
        // A channel is named only once, even if its reason changes later.
        if (why.empty() || std::find(m_said.begin(), m_said.end(), names[i]) != m_said.end())
            continue;
        m_said.push_back(names[i]);
        err << "# " << names[i] << ": " << why << "\n";
    }
}

} // namespace pyrolog::cli
