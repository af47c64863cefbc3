/*
 * Derives the firmware file patterns from whether the probe is V9, then builds both dialog filter
 * forms and the extension check from that one string, so they cannot disagree. The offer and
 * flash-loader queries go through the ProbeRef's operation target and answer false when there is
 * none. firmwareFailureText joins the failures and appends the retry hint.
 */
#include "operations/firmwareChoice.h"

#include "acquisition/probeRef.h"
#include "firmware/TekHex.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

std::string firmwareExtensions(bool v9) {
    return v9 ? ".x00;*.xx0" : ".hex";
}

std::string firmwareFilter(bool v9) {
    const std::string ext = firmwareExtensions(v9);
    return "Probe Firmware Files (*" + ext + ")|*" + ext;
}

std::string firmwareDialogFilter(bool v9) {
    std::string patterns = "*" + firmwareExtensions(v9);
    // Example: "*.x00;*.xx0" becomes "*.x00 *.xx0", the space-separated pattern list of a Qt file
    // dialog filter.
    for (char& c : patterns)
        if (c == ';') c = ' ';
    return "Probe Firmware Files (" + patterns + ")";
}

bool firmwareFileAccepted(const std::string& fileName, bool v9) {
    return firmware::extensionAccepted(fileName, firmwareExtensions(v9));
}

bool firmwareUpdateOffered(const probe::TProbeCommBase& prb) {
    // A probe left in its flash loader is offered the update even though it is not online, so an
    // unfinished update can be run again.
    return prb.online() || prb.inFlashLoader();
}

bool firmwareUpdateOffered(const acquisition::ProbeRef& probe) {
    const probe::TProbeCommBase* prb = probe.operationTarget();
    return prb && firmwareUpdateOffered(*prb);
}

bool probeInFlashLoader(const acquisition::ProbeRef& probe) {
    const probe::TProbeCommBase* prb = probe.operationTarget();
    return prb && prb->inFlashLoader();
}

std::string firmwareFailureText(const std::vector<std::string>& failures, bool probeInLoader) {
    std::string text;
    for (const std::string& f : failures)
        text += f + "\n";
    // The leading newline leaves a blank line between the failure lines and the retry hint.
    if (probeInLoader) text += std::string("\n") + firmwareRetryHint + "\n";
    return text;
}

} // namespace pyrolog::app
