#pragma once
// A calibration file uploaded into a probe's EEPROM (request 0x801E), as the probe menu and
// pyrolog-cli do it: the same checks before, the same texts after.
#include <string>
#include <vector>

#include "operations/probeOperationStatus.h"

namespace pyrolog::app {

inline constexpr const char* calibrationStoredMessage = "The calibration tables were stored.";
inline constexpr const char* calibrationNotStoredMessage =
    "The calibration tables were NOT stored.";
inline constexpr const char* calibrationConfirmMessage =
    "This will replace the calibration tables stored in the probe, and cannot be undone.  "
    "Proceed?";
// The open dialog's filter.
inline constexpr const char* calibrationDialogFilter = "Calibration Files (*.cal)";

// Why the file cannot be uploaded, found before the probe is asked anything; empty when it can.
std::string calibrationFileProblem(const std::string& path);

// Why an operation did not end well, one line each: the probe threads' failures, else that the
// probe did not answer in time or the operation did not finish. Empty for one that did.
std::vector<std::string> operationFailureLines(const OperationResult& result);

// Checks the file and uploads it through the operation window. A file refused by the check is
// the result's failure, and nothing is sent.
OperationResult uploadCalibration(TProbeOperationStatus& operations, probe::TProbeCommBase& prb,
                                  const std::string& path);

// What the window says afterwards: the stored message, or the not-stored one with the reasons.
std::string calibrationOutcomeText(const OperationResult& result);

} // namespace pyrolog::app
