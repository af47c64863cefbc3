#pragma once
// The main window's exports and its side of the timed recording macro: File/Export (ASCII) over
// the channels on screen, the macro's export of every channel and its save without asking. The
// widgets (src/ui) add the dialogs, the macro timer and the status window.

#include <string>

#include "app/exportSetup.h"
#include "operations/macro.h"

namespace pyrolog::app {

class MainWindowLogic;

// The channels on screen as File/Export sees them: live data or the opened recording.
ExportSource windowExportSource(MainWindowLogic& logic);

// Every channel of the window from the start of the run's time base into `path` (rows appended
// to an existing file when `append`). Raises on failure.
data::TExportResult exportWindowChannels(MainWindowLogic& logic, const std::string& path,
                                         bool append, data::TExportFormat format,
                                         const data::TExportOptions& options);

// The macro's runs are the window's: started with the macro flag, stopped, exported with the
// window's export options and saved without a dialog. The window adds the timer, the status
// window and the error report.
class WindowMacroHost : public MacroHost {
public:
    WindowMacroHost(MainWindowLogic& logic, const data::TExportOptions& options)
        : m_logic(logic), m_options(options) {}

    bool acquiring() const override;
    bool startAcquisition() override;
    void stop() override;
    bool pointsPresent() const override;
    void exportRun(const std::string& path, bool append, data::TExportFormat format) override;
    void saveRun(const std::string& headerPath) override;
    void macroStarted() override;

private:
    MainWindowLogic& m_logic;
    const data::TExportOptions& m_options; // the window's, as File/Export last left them
};

} // namespace pyrolog::app
