// The main window's recordings: saving the channels (with each probe's settings), what a failed
// save or an end request keeps for recovery, and showing a saved recording in a viewer.
#include "app/mainWindowLogic.h"

#include "core/exUtils.h"
#include "core/globals.h"
#include "data/probeSettings.h"
#include "data/scratchRecovery.h"

namespace pyrolog::app {

bool MainWindowLogic::writeRecording(const std::string& headerPath,
                                     const data::TProgressCallback& progress) {
    return recordingWriter(headerPath)(progress);
}

std::vector<data::SaveChannel> MainWindowLogic::saveChannels() {
    std::vector<data::SaveChannel> channels;
    for (int i = 0; i < m_channels.Count(); ++i) {
        graph::TRtGraphBuffer* ch = m_channels.Get(i);
        data::SaveChannel c = ch->saveChannel();
        // Each probe's settings go into the header with its data: a copy taken now, since the
        // writing may run on a worker while the probe lives on.
        const auto probe = ch->virtualChannel ? nullptr : ch->probeSnapshot();
        if (probe) {
            std::shared_ptr<const params::TProbeParams> settings = probe->params;
            c.saveSettings = [settings](platform::TIniFileEx& header, int index) {
                data::save_settings(header, index, {settings.get(), {}});
            };
        }
        channels.push_back(std::move(c));
    }
    return channels;
}

std::string MainWindowLogic::keptReadingsText() const {
    std::string files;
    for (int i = 0; i < m_channels.Count(); ++i) {
        const data::TDiskDataBuffer& b = *m_channels.Get(i)->buffer;
        if (b.hasData() && b.IsOnDisk()) files += "\n" + b.SaveFileName();
    }
    if (files.empty()) return {};
    return "The readings are still kept in:" + files +
           "\n\nMake room or choose another folder, and save again with File/Save.";
}

void MainWindowLogic::keepUnsavedForRecovery() {
    if (core::globals().acquiring) stop();
    if (dataState != tdsNewData) return;
    for (int i = 0; i < m_channels.Count(); ++i)
        m_channels.Get(i)->changeRecording([i](data::TDiskDataBuffer& b) {
            b.flushStaged();
            if (!b.hasData() || !b.IsOnDisk()) return;
            b.keepForRecovery();
            core::logEvent("The unsaved readings of channel " + std::to_string(i) +
                           " are kept in \"" + b.SaveFileName() + "\" for recovery.");
        });
}

std::function<bool(const data::TProgressCallback&)>
MainWindowLogic::recordingWriter(const std::string& headerPath) {
    std::vector<data::SaveChannel> channels = saveChannels();
    data::SaveGlobals globals;
    globals.msPerPoint = m_graphView->HzInfo.delta;
    globals.comment = annotation;
    globals.programVersion = core::globals().versionString;
    m_muxes->addRecordingLines(globals);
    return m_session.recordingSaver(headerPath, std::move(channels), std::move(globals));
}

void MainWindowLogic::recordingSaved() {
    dataState = tdsSaved;
    m_view.setStatusPanel(0, "NEW DATA SAVED");
}

bool MainWindowLogic::loadRecording(const std::string& headerPath) {
    data::OpenedRecording rec;
    try {
        rec = data::openRecording(headerPath);
    } catch (const std::exception& e) {
        m_view.showMessage(e.what());
        return false;
    }
    if (rec.channels.empty()) {
        // Every channel was refused: the reasons are all there is to show.
        for (const std::string& e : rec.errors)
            m_view.showMessage(e);
        return false;
    }
    dropChannels();
    int64_t points = 0;
    for (auto& opened : rec.channels) {
        const int colorIndex = opened.index;
        auto channel = std::make_unique<graph::TRtGraphBuffer>(
            graph::TRtGraphBuffer::Recording(), nullptr, false, m_graphParams.FGraphType,
            m_graphView->Scales, colorIndex, m_graphParams, nullptr);
        std::shared_ptr<data::TDiskDataBuffer> recording = opened.buffer; // the session's to write
        channel->readSavedFile(std::move(opened));
        if (!recording) {
            recording = data::makeRecording(
                graph::channelRecording(nullptr, false, colorIndex, m_graphParams, scratchDir()));
            channel->buffer = recording;
            channel->resetGraphFields();
        }
        // The session holds every recording shown, as it holds those it writes.
        m_session.adoptRecording(m_channels.Count(), std::move(recording));
        points = std::max<int64_t>(points, channel->pointCount());
        m_channels.Add(std::move(channel));
    }
    for (const std::string& e : rec.errors)
        m_view.showMessage(e);
    // A truncated channel file or an unusable header value is shown, not passed over.
    if (const std::string notice = data::loadNotice(rec); !notice.empty())
        m_view.showMessage(notice);
    m_loadedFile = headerPath;
    annotation = rec.comment;
    buildChannelControls();
    m_graphView->showRecording(points, rec.msPerPoint);
    // The rate box shows the recording's rate, not the live graph rate.
    if (rec.msPerPoint > 0) m_view.showRate(rateListIndex(1000.0 / rec.msPerPoint));
    dataState = tdsHistory;
    m_view.setStatusPanel(0, "HISTORY DATA");
    updateStatusText();
    m_view.refreshGraph();
    return true;
}

} // namespace pyrolog::app
