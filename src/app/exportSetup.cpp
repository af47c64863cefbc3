/*
 * Builds the export dialog's labels, picks the folder and file name, and runs one ASCII export
 * through an ExportView. runInteractiveExport goes in a fixed order: data check, dialog, saving
 * the options, file chooser, remembering the folder, export, report. Any cancel or failure returns
 * false after at most one message. The [Main] ExportDir entry is read to start the chooser and
 * written back from the chosen file's folder.
 */
#include "app/exportSetup.h"

#include <filesystem>

#include "core/prbConfig.h"

namespace fs = std::filesystem;

namespace pyrolog::app {

// Example: {true, false} sets both flags and gives "Emissivity/Loss". An empty list sets neither
// and gives "Emissivity".
std::string emissivityText(const std::vector<bool>& dualWavelength) {
    bool dwl = false, swl = false;
    for (bool d : dualWavelength)
        (d ? dwl : swl) = true;
    if (dwl && swl) return "Emissivity/Loss";
    return dwl ? "Loss" : "Emissivity";
}

// The error_code overloads keep a missing folder or a failed current_path from throwing.
// current_path then yields an empty string.
std::string exportFolder(core::TConfig& config) {
    std::error_code ec;
    const std::string dir = config.readString("Main", "ExportDir", "");
    if (!dir.empty() && fs::is_directory(dir, ec)) return dir;
    return fs::current_path(ec).string();
}

ExportDialogTexts exportDialogTexts(const ExportSource& source) {
    const data::TExportRange window =
        data::graphWindowRange(source.leftPoint, source.pointsDisplayed, source.pointsPresent);
    // Example: first 100 and last 199 count 100 points. No last, or a last before first, counts 0.
    const int64_t windowPoints =
        window.last && *window.last >= window.first ? int64_t(*window.last) - window.first + 1 : 0;
    ExportDialogTexts texts;
    texts.emissivity = emissivityText(source.dualWavelength);
    texts.allData = "All Data (" + std::to_string(source.pointsPresent) + " points)";
    texts.graphWindow = "Graph Window (" + std::to_string(windowPoints) + " points)";
    return texts;
}

bool runInteractiveExport(ExportView& view, core::TConfig& config, data::TExportOptions& options,
                          const ExportSource& source, const data::TExportEnvironment& env,
                          data::TDateTime now) {
    if (source.pointsPresent <= 0 || source.channels.empty()) {
        view.showMessage(noExportDataText);
        return false;
    }
    if (!view.runExportDialog(options, exportDialogTexts(source))) return false;
    // The options are saved as soon as the dialog is accepted, even if the file chooser is then
    // cancelled.
    data::saveExportOptions(config, options);

    const std::string suggested = source.recordingPath.empty()
                                      ? data::exportFileName(now)
                                      : data::exportFileNameFor(source.recordingPath);
    const std::string file = view.chooseExportFile(exportFolder(config), suggested);
    if (file.empty()) return false;
    const fs::path folder = fs::path(file).parent_path();
    // A bare file name with no folder part leaves the stored folder unchanged.
    if (!folder.empty()) config.writeString("Main", "ExportDir", folder.string());

    data::TExportRequest request;
    request.fileName = file;
    request.startTimeStamp = source.startTimeStamp;
    request.format = options.FormatStyle;
    // Only range choice 1 limits the export to the graph window. Any other value leaves
    // request.range at its default.
    if (options.ExportRange == 1)
        request.range =
            data::graphWindowRange(source.leftPoint, source.pointsDisplayed, source.pointsPresent);
    // A copy, so the annotation goes into the export without changing the caller's environment.
    data::TExportEnvironment e = env;
    e.annotation = source.annotation;
    data::TExportResult result;
    view.setBusy(true);
    try {
        result = data::exportAscii(source.channels, request, options, e);
    } catch (const std::exception& ex) {
        // The busy state is cleared on both paths before any message is shown.
        view.setBusy(false);
        view.showMessage(ex.what());
        return false;
    }
    view.setBusy(false);
    // An export that wrote nothing is reported with the same text as an empty buffer.
    if (!result.written) {
        view.showMessage(noExportDataText);
        return false;
    }
    std::string text = "The data has been exported to the file: \n\r" + file;
    if (!result.skipped.empty()) {
        text += "\n\nRecords that could not be read were written as FALSE:";
        for (const std::string& s : result.skipped)
            text += "\n" + s;
    }
    view.showMessage(text);
    return true;
}

} // namespace pyrolog::app
