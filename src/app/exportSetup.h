#pragma once
// File/Export (ASCII) without widgets: the export dialog's texts, the file name and folder, and the
// export of the channels on screen. The window (src/ui) implements ExportView.

#include <string>
#include <vector>

#include "data/asciiExport.h"

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

// What the dialog shows beside the options.
struct ExportDialogTexts {
    std::string emissivity;  // "Emissivity", "Loss" or "Emissivity/Loss"
    std::string allData;     // "All Data (%d points)"
    std::string graphWindow; // "Graph Window (%d points)"
};

// The "E" entry: "Loss" when every channel with data carries dual-wavelength data, both words
// when both kinds are present. dualWavelength: one entry per channel with data.
std::string emissivityText(const std::vector<bool>& dualWavelength);

// The data an interactive export works on: live channels or an opened recording.
struct ExportSource {
    std::vector<data::ExportChannel> channels;
    uint32_t startTimeStamp = 0;
    int64_t pointsPresent = 0;
    int64_t leftPoint = 0, pointsDisplayed = 0; // the graph window
    std::vector<bool> dualWavelength;           // of the channels with data
    std::string recordingPath;                  // the opened recording, "" for live data
    std::string annotation;
};

// The dialog's texts for the data of `source`.
ExportDialogTexts exportDialogTexts(const ExportSource& source);

class ExportView {
public:
    virtual ~ExportView() = default;
    // The export dialog, modal; false when cancelled. The options are edited in place.
    virtual bool runExportDialog(data::TExportOptions& options, const ExportDialogTexts& texts) = 0;
    // The file chooser in `folder` with `suggested`; "" when cancelled.
    virtual std::string chooseExportFile(const std::string& folder,
                                         const std::string& suggested) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void setBusy(bool busy) = 0;
};

inline constexpr const char* noExportDataText =
    "There is currently no data in the buffer to export.  Collect data or load a saved file.";

// [Main] ExportDir, or the current folder when it is missing or gone.
std::string exportFolder(core::TConfig& config);

// File/Export after the window asked to stop acquisition: dialog, file, export, message. The
// options (kept for the next export and written to [export]) are the caller's. False when
// nothing was written (no data, cancelled, failed: the message was shown).
bool runInteractiveExport(ExportView& view, core::TConfig& config, data::TExportOptions& options,
                          const ExportSource& source, const data::TExportEnvironment& env,
                          data::TDateTime now);

} // namespace pyrolog::app
