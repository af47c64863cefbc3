// Firmware update on the probe thread: V9 probes through their flash loader, older ones
// through the boot monitor.
#include "probe/prbCommThread.h"

#include "core/exUtils.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/TekHex.h"
#include "platform/events.h"
#include "probe/prbCommDetail.h"

namespace pyrolog::probe {

void TProbeCommBase::updateFirmware(const std::string& filename) {
    // Probes before V9 take their application into the code EEPROM, page by page.
    if (!Params1->Fv9Probe) {
        romOperation(nullptr, 4, filename);
        return;
    }
    if (firmware::extensionAccepted(filename, ".hex"))
        throw EUploadFileInvalid(filename + ": a V9 probe takes .x00 and .xx0 files");
    const bool resume = m_firmware->leftInLoader();
    changeState(csUploading);
    postProgress(0); // the operation window hears from the probe before the loader answers
    try {
        // A probe left in its loader by an earlier run has no stream and no monitor to talk to.
        if (!resume) {
            stopStreaming();
            prepareTransfer();
        }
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

bool TProbeCommBase::inFlashLoader() const {
    return m_firmware->leftInLoader();
}

void TProbeCommBase::waitInLoader() {
    changeState(csError);
    logError("the probe waits in its flash loader for the firmware update to be started again");
    for (;;) {
        const int r = platform::WaitForAny({&killEvent, &queue().event()}, commdetail::waitSliceMs);
        if (r == 0 || commdetail::shuttingDown()) throw ETerminate("Die signal from msg wait");
        while (auto m = queue().peek()) {
            if (m->message == TM_UPDATE_FIRMWARE || m->message == TM_END_THREAD) {
                bool leave = false;
                handleMessage(*m, leave);
                if (leave) return; // ended: in the loader again, or the probe restarted
                continue;
            }
            // Nothing else reaches a probe in its loader; the requester sees the end.
            auto* cbd = reinterpret_cast<TCallbackData*>(m->lParam);
            if (!cbd) continue;
            notifyHandle = cbd->notify;
            postProgress(100);
            finishRequest(cbd, "The probe on " + dispName +
                                   " is in its flash loader: update its firmware first");
            notifyHandle = nullptr;
        }
    }
}

} // namespace pyrolog::probe
