#pragma once
// The virtual probes of the main window: loaded from vprobe.ini when the probes connect, fed by
// the acquisition session, shown as read-outs and drawn and recorded as channels after the
// probes' own.

#include <memory>
#include <string>
#include <vector>

#include "acquisition/session.h"
#include "graph/dispChannels.h"
#include "vprobe/vprobes.h"

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

// How vprobe.ini is read: the table key of [Global] TableKey (the built-in one when empty). A key
// that is not 32 hexadecimal digits is said only if the file turns out to be enciphered.
vprobe::TVProbeList::TLoadOptions virtualProbeLoadOptions(core::TConfig& config);
// The file of the virtual probes: vprobe.ini in the program's folder.
std::string virtualProbeFile();

// What a virtual display channel is made with.
struct VirtualChannelEnv {
    graph::TGraphType graphType = graph::gtTemp;
    graph::TScaledGraph& scales;
    const graph::TGraphParams& settings;
    std::string scratchDir;
    core::TConfig* config = nullptr;
};

class VirtualProbeChannels {
public:
    // After the registry's probe threads exist and before they start: loads fileName over them
    // (registry order is channel order) and hands the virtual probes to the session. When the
    // list holds only the probe channels, one virtual channel per virtual probe is appended;
    // when it holds channels past them already (ports reopened), those are bound again. Returns
    // the load's messages, to be shown once.
    std::vector<std::string> connect(acquisition::Session& session, graph::TChannelList& channels,
                                     const VirtualChannelEnv& env, const std::string& fileName,
                                     core::TConfig& config);
    // After the probe threads ended: the virtual probes go; their channels keep their data.
    void disconnect(acquisition::Session& session);

    int count() const { return m_probes ? m_probes->count() : 0; }
    // The virtual probe shown by a channel, or null.
    vprobe::TVProbe* probeOfChannel(int channel) const;
    // The read-out of a virtual channel: its latest value, "VP ERR" when it has no sources or its
    // last reading failed, "-" before its first reading.
    std::string readoutText(int channel, graph::TGraphType type, bool allowNegative) const;
    // The channel's hint: the virtual probe's description and why it failed, if it did.
    std::string readoutHint(int channel) const;
    // Before a run: the recording's identity ("VP " + channel index), fields and description.
    void prepareStart(graph::TRtGraphBuffer& channel, int index, bool acquiring) const;
    // The settings window may change them (not for an enciphered vprobe.ini).
    bool editable() const { return m_probes && !m_probes->list().enciphered(); }
    const std::string& fileName() const { return m_fileName; }
    // Live values for a formula test; null while no probes are connected.
    const vprobe::TProbeValues* values() const { return m_probes ? &m_probes->values() : nullptr; }
    // The names the formula builder offers: "COMnD1", "COMnD2" and "COMnT" per probe port.
    std::vector<std::string> formulaNames() const;

private:
    std::shared_ptr<vprobe::TVirtualProbes> m_probes;
    std::string m_fileName;
};

} // namespace pyrolog::app
