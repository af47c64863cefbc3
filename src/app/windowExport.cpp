#include "app/windowExport.h"

#include "app/mainWindowLogic.h"
#include "core/globals.h"

namespace pyrolog::app {

ExportSource windowExportSource(MainWindowLogic& logic) {
    ExportSource source;
    graph::TChannelList& channels = logic.channels();
    const GraphView& view = logic.graphView();
    source.channels = channels.exportChannels();
    for (int i = 0; i < channels.Count(); ++i)
        if (channels.Get(i)->pointCount() > 0)
            source.dualWavelength.push_back(channels.Get(i)->data_dwl);
    source.startTimeStamp = view.HzInfo.startTime;
    source.pointsPresent = view.pointsPresent;
    source.leftPoint = view.leftPoint;
    source.pointsDisplayed = view.pointsDisplayed;
    source.recordingPath = logic.loadedFile();
    source.annotation = logic.annotation;
    return source;
}

data::TExportResult exportWindowChannels(MainWindowLogic& logic, const std::string& path,
                                         bool append, data::TExportFormat format,
                                         const data::TExportOptions& options) {
    data::TExportRequest request;
    request.fileName = path;
    request.append = append;
    request.format = format;
    request.startTimeStamp = logic.graphView().HzInfo.startTime;
    data::TExportEnvironment env = data::TExportEnvironment::current();
    env.annotation = logic.annotation;
    return logic.channels().exportAscii(request, options, env);
}

bool WindowMacroHost::acquiring() const {
    return core::globals().acquiring;
}

bool WindowMacroHost::startAcquisition() {
    return m_logic.startAcquisition(true);
}

void WindowMacroHost::stop() {
    // Every reading taken is in the recording when stop returns.
    m_logic.stop();
}

bool WindowMacroHost::pointsPresent() const {
    return m_logic.graphView().pointsPresent > 0;
}

void WindowMacroHost::exportRun(const std::string& path, bool append, data::TExportFormat format) {
    exportWindowChannels(m_logic, path, append, format, m_options);
}

void WindowMacroHost::saveRun(const std::string& headerPath) {
    // The save without a dialog: no [Main] SaveDir. A run the macro saved is not asked about
    // again at the end.
    if (m_logic.writeRecording(headerPath)) m_logic.dataState = tdsSaved;
}

void WindowMacroHost::macroStarted() {
    // Each run of the macro starts without "Save new data first?" (the unattended cycle must
    // not wait for an answer); runs it did not save are asked about as usual once it ended.
}

} // namespace pyrolog::app
