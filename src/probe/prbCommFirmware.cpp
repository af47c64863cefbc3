// Firmware update on the probe thread: V9 probes through their flash loader, older ones
// through the boot monitor.
#include "probe/prbCommThread.h"

#include "core/exUtils.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/TekHex.h"

namespace pyrolog::probe {

void TProbeCommBase::updateFirmware(const std::string& filename) {
    // Probes before V9 take their application into the code EEPROM, page by page.
    if (!Params1->Fv9Probe) {
        romOperation(nullptr, 4, filename);
        return;
    }
    if (firmware::extensionAccepted(filename, ".hex"))
        throw EUploadFileInvalid(filename + ": a V9 probe takes .x00 and .xx0 files");
    changeState(csUploading);
    postProgress(0); // the operation window hears from the probe before the loader answers
    try {
        stopStreaming();
        prepareTransfer();
    } catch (...) {
        postProgress(100); // the requester sees the end whatever happens
        throw;
    }
    try {
        // Progress at most 99 until the loader is left, then 100 (also on failure).
        m_firmware->run(filename, [this](int percent) { postProgress(percent); });
    } catch (const firmware::LinkCancelledError&) {
        throw ETerminate("terminated during the firmware update");
    }
    core::logEvent(dispName + ": firmware updated from " + filename);
}

} // namespace pyrolog::probe
