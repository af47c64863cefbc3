/*
 * Binds the virtual probes loaded from the virtual-probe file to display channels placed after the
 * real probe channels, and answers read-out, hint, start and formula-name queries from them.
 * connect drops any earlier set and builds the load options from the config key. It names each
 * registered probe thread by port and serial, creates the shared virtual-probe object, rebinds or
 * appends its channels, and only then hands the object to the session. The queries find a virtual
 * probe by subtracting the number of probe channels from a channel index, so they find none before
 * connect or after disconnect.
 */
#include "operations/virtualProbeChannels.h"

#include "core/globals.h"
#include "core/prbConfig.h"
#include "operations/acquisition.h"
#include "params/paramsError.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

std::string virtualProbeFile() {
    return core::globals().exeDir + "/vprobe.ini";
}

vprobe::TVProbeList::TLoadOptions virtualProbeLoadOptions(core::TConfig& config) {
    vprobe::TVProbeList::TLoadOptions options;
    const std::string hex = config.readString("Global", "TableKey", "");
    // An empty or absent key leaves the options at their defaults, with no key error.
    if (hex.empty()) return options;
    try {
        options.key = params::parseTableKey(hex);
    } catch (const params::EParamsError& e) {
        // A malformed key does not throw here; its text, naming section, key and ini file, is kept
        // in keyError for the load to use.
        options.keyError =
            "[Global] TableKey in " + config.getIniFile().FileName() + ": " + e.what();
    }
    return options;
}

std::vector<std::string> VirtualProbeChannels::connect(acquisition::Session& session,
                                                       graph::TChannelList& channels,
                                                       const VirtualChannelEnv& env,
                                                       const std::string& fileName,
                                                       core::TConfig& config) {
    std::vector<std::string> messages;
    // The session stops feeding the previous set before m_probes is replaced.
    disconnect(session);
    m_fileName = fileName;
    const auto options = virtualProbeLoadOptions(config);

    probe::TThreadList& registry = session.probes();
    std::vector<vprobe::TVirtualProbes::TProbeName> names;
    // Registry order gives each name its probe channel index.
    for (int i = 0; i < registry.Count(); ++i)
        names.push_back({registry.Get(i)->PortName, registry.Get(i)->snapshot()->serial});
    m_probes = std::make_shared<vprobe::TVirtualProbes>(names, fileName, options, messages);

    // Virtual probe v belongs to channel first + v, first being the number of probe channels; e.g.
    // with 3 probes, virtual probe 0 is channel 3.
    const int first = m_probes->probeChannels();
    for (int v = 0; v < m_probes->count(); ++v) {
        const int index = first + v;
        vprobe::TVProbe& vp = m_probes->at(v);
        const int sourceChannel = m_probes->sourceChannel(v);
        const acquisition::ProbeRef source =
            sourceChannel >= 0 ? session.probe(sourceChannel) : acquisition::ProbeRef();
        graph::TRtGraphBuffer* channel = index < channels.Count() ? channels.Get(index) : nullptr;
        // An existing virtual channel at this index is rebound to the new source and keeps its
        // recording.
        if (channel && channel->isVirtual()) {
            channel->setProbe(source);
        } else if (index == channels.Count()) {
            auto made = std::make_unique<graph::TRtGraphBuffer>(
                session.makeRecording(index, graph::channelRecording(nullptr, true, index,
                                                                     env.settings, env.scratchDir)),
                source, true, env.graphType, env.scales, index, env.settings, env.config);
            channel = made.get();
            channels.Add(std::move(made));
        } else {
            continue; // the list's channels do not follow the probes (a recording is shown)
        }
        // virtualID counts from 1, so v = 0 is stored as 1.
        channel->virtualID = v + 1;
        channel->probe_desc = vp.description;
        // The virtual probe takes its colour from the channel's first graph colour.
        vp.color = uint32_t(channel->graphColors[0]);
    }
    // The session feeds the virtual probes once their channels and recordings are there.
    session.setVirtualProbes(m_probes);
    return messages;
}

void VirtualProbeChannels::disconnect(acquisition::Session& session) {
    // With no loaded set there is nothing to detach.
    if (!m_probes) return;
    session.setVirtualProbes(nullptr);
    m_probes.reset();
}

vprobe::TVProbe* VirtualProbeChannels::probeOfChannel(int channel) const {
    if (!m_probes) return nullptr;
    // E.g. 3 probe channels and 2 virtual probes: channels 3 and 4 give v 0 and 1, while channels
    // 2 and 5 give null.
    const int v = channel - m_probes->probeChannels();
    return v >= 0 && v < m_probes->count() ? &m_probes->at(v) : nullptr;
}

std::string VirtualProbeChannels::readoutText(int channel, graph::TGraphType type,
                                              bool allowNegative) const {
    const vprobe::TVProbe* vp = probeOfChannel(channel);
    if (!vp) return "<N/A>";
    const vprobe::TVProbeReading r = vp->latest();
    // A reading error is shown before validity is checked.
    if (!r.error.empty()) return "VP ERR";
    if (!r.valid) return "-";
    return readingText(r.dp, type, false, false, allowNegative);
}

std::string VirtualProbeChannels::readoutHint(int channel) const {
    const vprobe::TVProbe* vp = probeOfChannel(channel);
    if (!vp) return "-";
    const vprobe::TVProbeReading r = vp->latest();
    return r.error.empty() ? vp->description : vp->description + "\n" + r.error;
}

void VirtualProbeChannels::prepareStart(graph::TRtGraphBuffer& channel, int index,
                                        bool acquiring) const {
    const vprobe::TVProbe* vp = probeOfChannel(index);
    // With no virtual probe at this index, the channel keeps its own description.
    const std::string description = vp ? vp->description : channel.probe_desc;
    channel.changeRecording(
        [id = "VP " + std::to_string(index)](data::TDiskDataBuffer& b) { b.SetProbeId(id); });
    // PrepareStart needs the source probe's parameters; without a snapshot only the description is
    // set.
    if (const auto probe = channel.probeSnapshot())
        channel.PrepareStart(*probe->params, acquiring, description);
    else
        channel.probe_desc = description;
}

std::vector<std::string> VirtualProbeChannels::formulaNames() const {
    std::vector<std::string> names;
    if (!m_probes) return names;
    const vprobe::TLatestReadings& values = m_probes->values();
    for (int i = 0; i < values.count(); ++i)
        for (const char* suffix : {"D1", "D2", "T"})
            names.push_back(values.portName(i) + suffix);
    return names;
}

} // namespace pyrolog::app
