#pragma once
// The firmware file choice of the probe menu: which files a probe takes, the open dialog's
// filter, and the texts around the choice.
#include <string>
#include <vector>

namespace pyrolog::probe {
class TProbeCommBase;
}
namespace pyrolog::acquisition {
class ProbeRef;
}

namespace pyrolog::app {

inline constexpr const char* wrongFirmwareMessage =
    "The file you selected does not appear to be the correct firmware for this type of probe.";
inline constexpr const char* firmwareRetryHint =
    "To finish the update, choose \"Update Firmware...\" on this probe again with the same file; "
    "the probe need not be reconnected.";
inline constexpr const char* firmwareConfirmMessage =
    "This will update the firmware stored in the probe, and cannot be undone.  Proceed?";

// ".x00;*.xx0" for a V9 probe (its flash loader), ".hex" for older probes.
std::string firmwareExtensions(bool v9);
// "Probe Firmware Files (*.x00;*.xx0)|*.x00;*.xx0" (description|patterns).
std::string firmwareFilter(bool v9);
// The same in the form of a Qt file dialog: "Probe Firmware Files (*.x00 *.xx0)".
std::string firmwareDialogFilter(bool v9);
// The chosen file's whole extension is one the probe takes (case does not matter).
bool firmwareFileAccepted(const std::string& fileName, bool v9);

// The probe menu offers the update for a running probe, and for one that an update left in its
// flash loader (to start the update again).
bool firmwareUpdateOffered(const probe::TProbeCommBase& prb);
// The same for a probe of the session; false once it is gone.
bool firmwareUpdateOffered(const acquisition::ProbeRef& probe);
// The probe waits in its flash loader (an update that did not finish); false once it is gone.
bool probeInFlashLoader(const acquisition::ProbeRef& probe);
// What the window shows after a failed update: the failures, one a line, and how to retry when
// the probe waits in its loader.
std::string firmwareFailureText(const std::vector<std::string>& failures, bool probeInLoader);

} // namespace pyrolog::app
