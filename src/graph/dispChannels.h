#pragma once
// The display channels: one per probe, per virtual probe or per channel of an opened recording,
// bound to their probe of the acquisition session, and the list that holds them in display order.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "data/asciiExport.h"
#include "data/recording.h"
#include "data/recordingRequest.h"
#include "graph/graphParams.h"
#include "graph/prbGraphVars.h"
#include "probe/probeSnapshot.h"

class QWidget;

namespace pyrolog::graph {

// The channel's large read-out window as the channel sees it: the main window sets its text.
class BigReadingSink {
public:
    virtual ~BigReadingSink() = default;
    virtual void setReading(const std::string& text) = 0;
};

// The recording a display channel is made with: the graph settings' ring size, user rate and
// peak-only choice, its scratch file in scratchDir named after its probe `probe` (none: a virtual
// channel, or one without a probe).
data::RecordingRequest channelRecording(const probe::ProbeSnapshot* probe, bool isVirtual,
                                        int colorIndex, const TGraphParams& settings,
                                        const std::string& scratchDir);

// How a channel has its recording changed: by the recording's writer, which runs the change while
// it writes nothing else into it (the acquisition session's changeRecording).
using RecordingChange =
    std::function<void(const data::TDiskDataBuffer* recording,
                       const std::function<void(data::TDiskDataBuffer&)>& change)>;

class TRtGraphBuffer : public TGraphBuffer {
public:
    using Recording = std::shared_ptr<const data::TDiskDataBuffer>;
    // recording: what the channel shows, made by whoever writes it (the acquisition session);
    // none for a channel that takes an opened recording (readSavedFile) before it is shown.
    // probe: the channel's probe (for a virtual channel the probe its formula reads first), or
    // none for one that shows an opened recording.
    // The scales take the settings' vertical limits and the axis kind of graphType.
    TRtGraphBuffer(Recording recording, acquisition::ProbeRef probe, bool isVirtual,
                   TGraphType graphType, TScaledGraph& scales, int colorIndex,
                   const TGraphParams& settings, core::TConfig* config);
    // A channel given its recording writable is its only writer (a plotted file, a test's).
    TRtGraphBuffer(std::shared_ptr<data::TDiskDataBuffer> recording, acquisition::ProbeRef probe,
                   bool isVirtual, TGraphType graphType, TScaledGraph& scales, int colorIndex,
                   const TGraphParams& settings, core::TConfig* config);
    // The same for a channel without a probe.
    TRtGraphBuffer(Recording recording, std::nullptr_t, bool isVirtual, TGraphType graphType,
                   TScaledGraph& scales, int colorIndex, const TGraphParams& settings,
                   core::TConfig* config)
        : TRtGraphBuffer(std::move(recording), acquisition::ProbeRef(), isVirtual, graphType,
                         scales, colorIndex, settings, config) {}
    TRtGraphBuffer(std::shared_ptr<data::TDiskDataBuffer> recording, std::nullptr_t, bool isVirtual,
                   TGraphType graphType, TScaledGraph& scales, int colorIndex,
                   const TGraphParams& settings, core::TConfig* config)
        : TRtGraphBuffer(std::move(recording), acquisition::ProbeRef(), isVirtual, graphType,
                         scales, colorIndex, settings, config) {}
    // Saves the line selection.
    ~TRtGraphBuffer() override;

    void setProbe(acquisition::ProbeRef probe) { m_probe = std::move(probe); }
    const acquisition::ProbeRef& probe() const { return m_probe; }
    // The snapshot of the channel's probe; none without one (or once it is gone).
    probe::ProbeSnapshotPtr probeSnapshot() const { return m_probe.snapshot(); }
    // The probe's place in the session (its channel), -1 without one or once it is gone.
    int probeIndex() const { return m_probe.present() ? m_probe.index() : -1; }
    // On the window's thread: the channel's probe loaded its parameters or stored new ones.
    void paramCallback(const params::TProbeParams& params, probe::TCallbackReason reason);

    void addPoint(const core::TDataPointV3* record) {
        changeRecording([record](data::TDiskDataBuffer& b) { b.AddPoint(record); });
    }
    void clear() {
        changeRecording([](data::TDiskDataBuffer& b) { b.Clear(); });
    }
    int64_t pointCount() { return getCount(); }
    bool isVirtual() const override { return virtualChannel; }
    bool showsCrossover() const override { return graphType == gtTemp; }
    // A channel that only shows an opened recording.
    bool fake() const { return !m_probe && !virtualChannel; }
    bool ProbeOnline() const { return m_probe.online(); }

    // Before a run: fields, extras, variance step and description from the probe's parameters.
    // vprobeDesc is the virtual probe's description for a virtual channel.
    void PrepareStart(const params::TProbeParams& params, bool acquiring,
                      const std::string& vprobeDesc = "");
    void ActivateNeededGraphFields(TDataFieldSet validFields);
    void resetGraphFields();
    void changeType(TGraphType type, bool log);
    void SaveSettings();

    // The channel as the recording save needs it (index n = the channel's colour index).
    data::SaveChannel saveChannel();
    // Takes over a channel of an opened recording: its buffer, colours, description, link.
    void readSavedFile(data::OpenedChannel&& opened);
    // Where the channel's probe answers: its probe's link, or the link an opened recording
    // gives; empty for a virtual channel.
    std::string link() const;

    // The writer of the channel's recording; without one (a recording shown as it is) the
    // channel changes nothing in it. A channel put into a list without one takes the list's.
    RecordingChange recordingWriter;
    std::string probe_desc;
    bool virtualChannel = false;
    bool high_pri = false;
    int virtualID = 0;
    TGraphType graphType = gtTemp;
    BigReadingSink* bigReadingWin = nullptr; // not owned
    int nColorButtons = 0;

    // Has the recording's writer run `change` on it (nothing without a writer).
    void changeRecording(const std::function<void(data::TDiskDataBuffer&)>& change) {
        if (recordingWriter && buffer) recordingWriter(buffer.get(), change);
    }

private:
    acquisition::ProbeRef m_probe;
    std::string m_recordedLink;
};

// The display channels in display order. Their recordings are the acquisition session's: the
// list only shows them.
class TChannelList {
public:
    TChannelList();
    ~TChannelList();
    TChannelList(const TChannelList&) = delete;
    TChannelList& operator=(const TChannelList&) = delete;

    int Count() const { return int(channels.size()); }
    TRtGraphBuffer* Get(int index) const { return channels[size_t(index)].get(); }
    // Replaces (or with index == Count, appends) a channel; the list owns it.
    void Put(int index, std::unique_ptr<TRtGraphBuffer> channel);
    // The writer of the recordings of the channels put into the list (the acquisition session).
    RecordingChange recordingWriter;
    void Add(std::unique_ptr<TRtGraphBuffer> channel) { Put(Count(), std::move(channel)); }
    void Delete(int index);
    void Clear();
    bool BuffersNeedResizing(uint32_t bufferSize) const;
    bool HaveData() const;
    // The channel (not a virtual one) of the probe `probe`.
    TRtGraphBuffer* findProbe(const acquisition::ProbeRef& probe) const;
    static core::TDataPointV3 GetDefaultPoint() { return {}; }

    // Every channel's name as the legend and the read-outs show it, in display order: its
    // description (else its port, else "Channel n"), with its link or number where another
    // channel has the same description.
    std::vector<std::string> names() const;
    // Every channel as the ASCII export names it, in display order (distinct like names()).
    std::vector<data::ExportChannel> exportChannels() const;
    // The ASCII export of every channel that holds records.
    data::TExportResult exportAscii(const data::TExportRequest& request,
                                    const data::TExportOptions& options,
                                    const data::TExportEnvironment& env) const;

private:
    std::vector<std::unique_ptr<TRtGraphBuffer>> channels;
};

} // namespace pyrolog::graph
