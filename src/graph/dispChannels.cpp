/*
 * Ties graph channels to their recordings and probes. channelRecording describes the scratch
 * recording a new channel needs; a TRtGraphBuffer chooses the data fields it shows from the
 * probe's valid fields and the settings under its colour section, writes them back with the
 * probe's serial, and alters its recording through changeRecording. TChannelList owns the channels
 * in order, finds them by probe and builds distinct names for display and export.
 */
#include "graph/dispChannels.h"

#include <algorithm>
#include <map>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/channelNames.h"

namespace pyrolog::graph {

using params::TProbeParams;

namespace {

// fieldKeys[i] is the settings key of fieldOfKey[i]; the two arrays are read together by index 0
// to 4, and dtAmb has no key.
const char* const fieldKeys[5] = {"GraphTemp", "GraphTemp1", "GraphTemp2", "GraphCurrent",
                                  "GraphCurrent2"};
const TDataFields fieldOfKey[5] = {params::dtTemp, params::dtTemp1, params::dtTemp2,
                                   params::dtCurrent, params::dtCurrent2};

// The fields a channel starts from when no saved settings match its probe.
constexpr TDataFieldSet allFields{params::dtTemp,    params::dtTemp1,    params::dtTemp2,
                                  params::dtCurrent, params::dtCurrent2, params::dtAmb};

TDataFieldSet intersect(TDataFieldSet a, TDataFieldSet b) {
    return TDataFieldSet::fromByte(uint8_t(a.toByte() & b.toByte()));
}

TDataFieldSet validFieldsOf(const TProbeParams& p) {
    return p.validDataFields();
}

// The probe's id for a real probe, "virtual N" for a virtual channel, empty without either.
std::string scratchIdentity(const probe::ProbeSnapshot* probe, bool isVirtual, int colorIndex) {
    if (probe && !isVirtual) return probe->id();
    if (isVirtual) return "virtual " + std::to_string(colorIndex);
    return "";
}

} // namespace

// ---- TRtGraphBuffer ----

data::RecordingRequest channelRecording(const probe::ProbeSnapshot* probe, bool isVirtual,
                                        int colorIndex, const TGraphParams& settings,
                                        const std::string& scratchDir) {
    // False only for a non-virtual channel without a probe, the one case where scratchIdentity
    // gives an empty identity.
    const bool named = (probe != nullptr && !isVirtual) || isVirtual;
    data::RecordingRequest r;
    r.scratchFile = data::scratchFileName(
        scratchDir, named, scratchIdentity(probe, isVirtual, colorIndex), colorIndex);
    r.isVirtual = isVirtual;
    r.size = settings.GetmaxBufferSize();
    r.userRate = settings.FuserRate;
    r.prepare = [saveOnlyPeaks = settings.saveOnlyPeaks](data::TDiskDataBuffer& b) {
        b.SetSaveOnlyPeaks(saveOnlyPeaks);
    };
    return r;
}

TRtGraphBuffer::TRtGraphBuffer(Recording recording, acquisition::ProbeRef probe, bool isVirtual,
                               TGraphType graphType, TScaledGraph& scales, int colorIndex,
                               const TGraphParams& settings, core::TConfig* config)
    : TGraphBuffer(colorIndex, scales, config), virtualChannel(isVirtual), graphType(graphType) {
    buffer = std::move(recording);
    scales.logDisplay = graphType == gtCurrent;
    scales.miny = settings.FVerticalLow;
    scales.maxy = settings.FVerticalHigh;
    // resetGraphFields reads the recording's valid fields, so it runs only when there is a
    // recording.
    if (buffer) resetGraphFields();
    setProbe(std::move(probe));
}

TRtGraphBuffer::TRtGraphBuffer(std::shared_ptr<data::TDiskDataBuffer> recording,
                               acquisition::ProbeRef probe, bool isVirtual, TGraphType graphType,
                               TScaledGraph& scales, int colorIndex, const TGraphParams& settings,
                               core::TConfig* config)
    : TRtGraphBuffer(std::shared_ptr<const data::TDiskDataBuffer>(recording), std::move(probe),
                     isVirtual, graphType, scales, colorIndex, settings, config) {
    // The writer keeps a share of the writable buffer and applies a change only when the view
    // handed to it is that same buffer; a change for any other view is dropped.
    if (recording)
        recordingWriter = [recording](const data::TDiskDataBuffer* view,
                                      const std::function<void(data::TDiskDataBuffer&)>& change) {
            if (view == recording.get()) change(*recording);
        };
}

TRtGraphBuffer::~TRtGraphBuffer() {
    // Settings are saved only for a channel bound to a probe, and never in view-file mode.
    if (m_probe && !core::globals().viewFileMode) SaveSettings();
}

void TRtGraphBuffer::paramCallback(const TProbeParams& params, probe::TCallbackReason reason) {
    if (reason == probe::rLoadParams) {
        TDataFieldSet f = allFields;
        const auto probe = probeSnapshot();
        const std::string serial = probe ? probe->serial : "";
        // Saved fields apply only when the serial stored under the colour section matches this
        // probe; a missing key reads as shown. Saved GraphTemp and GraphCurrent with valid
        // {dtTemp, dtTemp1} leave {dtTemp}.
        if (config && !serial.empty() &&
            config->readString(color_section, "serial", "") == serial) {
            f = {};
            for (int i = 0; i < 5; ++i)
                if (config->readBool(color_section, fieldKeys[i], true)) f.include(fieldOfKey[i]);
        }
        SetGraphFields(intersect(f, validFieldsOf(params)));
    } else {
        // Any other reason stores the fields now shown.
        SaveSettings();
    }
    // The probe's user rate reaches the recording on a save, or on any callback while not
    // acquiring.
    const bool newRate = reason == probe::rSaveParams || !core::globals().acquiring;
    changeRecording([&params, newRate](data::TDiskDataBuffer& b) {
        b.has_variance = params.FVarMode;
        b.has_peaks = params.FPeakMode;
        if (newRate) b.NewUserRate(params.FuserRate);
    });
}

void TRtGraphBuffer::PrepareStart(const TProbeParams& params, bool acquiring,
                                  const std::string& vprobeDesc) {
    data_dwl = params.FdwlMode;
    TDataFieldSet valid = validFieldsOf(params);
    if (virtualChannel) {
        // A virtual channel takes only dtTemp1, dtTemp2 and dtCurrent from the probe's valid
        // fields and always has dtTemp.
        valid = intersect(valid, {params::dtTemp1, params::dtTemp2, params::dtCurrent});
        valid.include(params::dtTemp);
    }
    ActivateNeededGraphFields(valid);
    data::TExtrasPoint x;
    x.calfactor = float(params.FcalFactor);
    x.txfactor = float(params.Fradiance);
    x.ioffset = float(params.FcurrentOffset);
    // The second factors are set only in FdwlMode or FdualHead; otherwise they keep the defaults
    // of TExtrasPoint.
    if (params.FdwlMode || params.FdualHead) {
        x.calfactor2 = float(params.FcalFactor2);
        x.txfactor2 = float(params.Fradiance2);
        x.ioffset2 = float(params.FcurrentOffset2);
    }
    changeRecording([valid, x, acquiring](data::TDiskDataBuffer& b) {
        b.SetvalidDataFields(valid);
        b.StoreExtras(x);
        if (!acquiring) b.ClearTempBuffer();
    });
    var_points = params.FVarNPoints;
    if (virtualChannel) {
        probe_desc = vprobeDesc;
    } else {
        const auto probe = probeSnapshot();
        probe_desc = data::probeDescription(
            params.strings.probeName,
            probe && !probe->serial.empty() ? probe->serial : params.strings.serialNumber);
    }
}

void TRtGraphBuffer::ActivateNeededGraphFields(TDataFieldSet valid) {
    TDataFieldSet f = graphFields();
    using namespace params;
    // A temperature graph with no temperature selected gets dtTemp, a current graph with no
    // current gets dtCurrent, each only if valid. For gtTemp, {dtCurrent} with valid {dtTemp,
    // dtTemp1} becomes {dtCurrent, dtTemp}, then {dtTemp} after the intersection.
    if (graphType == gtTemp && !f.contains(dtTemp) && !f.contains(dtTemp1) &&
        !f.contains(dtTemp2) && valid.contains(dtTemp))
        f.include(dtTemp);
    if (graphType == gtCurrent && !f.contains(dtCurrent) && !f.contains(dtCurrent2) &&
        valid.contains(dtCurrent))
        f.include(dtCurrent);
    f = intersect(f, valid);
    // Added after the intersection, so a virtual channel shows dtTemp even when it is not valid.
    if (virtualChannel) f.include(dtTemp);
    SetGraphFields(f);
}

void TRtGraphBuffer::resetGraphFields() {
    SetGraphFields(buffer->validDataFields());
}

void TRtGraphBuffer::changeType(TGraphType type, bool log) {
    graphType = type;
    scales.logDisplay = log;
}

void TRtGraphBuffer::SaveSettings() {
    if (!config) return;
    const TDataFieldSet f = graphFields();
    // Every key is written, true or false; storing the serial alongside is what lets paramCallback
    // accept these fields later only for the same probe.
    for (int i = 0; i < 5; ++i)
        config->writeBool(color_section, fieldKeys[i], f.contains(fieldOfKey[i]));
    const auto probe = probeSnapshot();
    if (probe && !probe->serial.empty()) {
        config->writeString(color_section, "serial", probe->serial);
        // Written under a section named ApplyUserE, keyed by the probe's serial.
        config->writeBool("ApplyUserE", probe->serial, probe->params->applyUserEmissToGraph);
    }
}

data::SaveChannel TRtGraphBuffer::saveChannel() {
    data::SaveChannel c;
    c.index = colorIndex();
    c.recording = buffer.get();
    c.isVirtual = virtualChannel;
    c.isDataDwl = data_dwl;
    c.probeDesc = probe_desc;
    const auto probe = probeSnapshot();
    c.serial = probe ? probe->serial : "";
    c.port = link();
    // Only the first five graph colours are stored.
    for (size_t i = 0; i < 5; ++i)
        c.colors[i] = int32_t(graphColors[i]);
    return c;
}

void TRtGraphBuffer::readSavedFile(data::OpenedChannel&& opened) {
    if (!opened.buffer) return;
    buffer = std::move(opened.buffer);
    const Color base = paletteColor(colorIndex());
    if (opened.hasColors) {
        for (size_t i = 0; i < 5; ++i)
            graphColors[i] = Color(opened.colors[i]);
    } else {
        // Without stored colours, each entry is the channel's palette colour or a shade of it.
        graphColors = {base, shade(base, 3, 4), shade(base, 3, 5), base, shade(base, 3, 4), base};
    }
    data_dwl = opened.isDataDwl;
    // An empty description falls back to the recording's probe id.
    probe_desc = opened.probeDesc.empty() ? buffer->GetProbeId() : opened.probeDesc;
    m_recordedLink = opened.port;
    resetGraphFields();
}

std::string TRtGraphBuffer::link() const {
    if (virtualChannel) return {};
    // Without a live probe, or when its snapshot is gone, the link stored from the opened file
    // serves.
    if (!m_probe) return m_recordedLink;
    const auto probe = probeSnapshot();
    return probe ? probe->link : m_recordedLink;
}

// ---- TChannelList ----

TChannelList::TChannelList() = default;

TChannelList::~TChannelList() {
    Clear();
}

void TChannelList::Put(int index, std::unique_ptr<TRtGraphBuffer> channel) {
    // A channel without its own recording writer gets the list's.
    if (channel && !channel->recordingWriter) channel->recordingWriter = recordingWriter;
    // Any index at or past Count() appends at the end rather than at that index.
    if (index >= Count())
        channels.push_back(std::move(channel));
    else
        channels[size_t(index)] = std::move(channel);
}

void TChannelList::Delete(int index) {
    channels.erase(channels.begin() + index);
}

void TChannelList::Clear() {
    channels.clear();
}

bool TChannelList::BuffersNeedResizing(uint32_t bufferSize) const {
    // Only the first channel's size is checked; an empty list never needs resizing.
    return !channels.empty() && channels.front()->GetSize() != bufferSize;
}

bool TChannelList::HaveData() const {
    return std::any_of(channels.begin(), channels.end(), [](auto& c) { return c->hasData(); });
}

TRtGraphBuffer* TChannelList::findProbe(const acquisition::ProbeRef& probe) const {
    // Virtual channels are skipped; the first matching channel wins.
    for (auto& c : channels)
        if (c->probe() == probe && !c->virtualChannel) return c.get();
    return nullptr;
}

std::vector<std::string> TChannelList::names() const {
    std::vector<data::ChannelIdentity> ids;
    for (size_t i = 0; i < channels.size(); ++i) {
        const TRtGraphBuffer& c = *channels[i];
        std::string name = c.probe_desc;
        if (name.empty()) {
            const auto probe = c.probeSnapshot();
            // Without a description the port name serves, else a one-based label: the third
            // channel gives "Channel 3".
            name = probe ? probe->portName : "Channel " + std::to_string(i + 1);
        }
        ids.push_back({std::move(name), c.link()});
    }
    return data::distinctChannelNames(ids);
}

std::vector<data::ExportChannel> TChannelList::exportChannels() const {
    std::vector<data::ChannelIdentity> ids;
    for (size_t i = 0; i < channels.size(); ++i) {
        const TRtGraphBuffer& c = *channels[i];
        ids.push_back({data::exportIdentity(c.probe_desc, bool(c.probe()), c.buffer->GetProbeId(),
                                            c.virtualChannel, c.virtualID, int(i)),
                       c.link()});
    }
    const std::vector<std::string> names = data::distinctChannelNames(ids);
    std::vector<data::ExportChannel> out;
    for (size_t i = 0; i < channels.size(); ++i)
        out.push_back({names[i], channels[i]->buffer.get()});
    return out;
}

data::TExportResult TChannelList::exportAscii(const data::TExportRequest& request,
                                              const data::TExportOptions& options,
                                              const data::TExportEnvironment& env) const {
    return data::exportAscii(exportChannels(), request, options, env);
}

} // namespace pyrolog::graph
