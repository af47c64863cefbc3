/*
 * Checks a calibration file on disk before the probe is asked anything, has the operation window
 * store it with saveCalToROM, and turns the outcome into the window's text. uploadCalibration
 * sends only when calibrationFileProblem returns an empty text; otherwise the problem becomes the
 * result's single failure with mrNone. calibrationOutcomeText builds on operationFailureLines,
 * which prefers the probe threads' own failure lines and falls back to one line chosen by the
 * modal result.
 */
#include "operations/calibrationUpload.h"
#include "probe/prbCommThread.h"

#include <filesystem>

namespace pyrolog::app {

std::string calibrationFileProblem(const std::string& path) {
    std::error_code ec;
    // A path that does not exist, names a folder, or cannot be examined all give the same message;
    // the error_code overload makes a filesystem error return false rather than throw.
    if (!std::filesystem::is_regular_file(path, ec)) return "Unable to read " + path + ".";
    return {};
}

std::vector<std::string> operationFailureLines(const OperationResult& result) {
    if (result.ok()) return {};
    if (!result.failures.empty()) return result.failures;
    // With no listed failures, mrAbort is read as the probe not answering in time; any other
    // unsuccessful modal result reads as an unfinished operation.
    return {result.modal == ModalResult::mrAbort ? "the probe did not answer in time"
                                                 : "the operation did not finish"};
}

OperationResult uploadCalibration(TProbeOperationStatus& operations, probe::TProbeCommBase& prb,
                                  const std::string& path) {
    if (const std::string problem = calibrationFileProblem(path); !problem.empty())
        return {ModalResult::mrNone, {problem}};
    return operations.saveCalToROM(prb, path);
}

std::string calibrationOutcomeText(const OperationResult& result) {
    if (result.ok()) return calibrationStoredMessage;
    std::string text = calibrationNotStoredMessage;
    for (const std::string& line : operationFailureLines(result))
        text += "\n" + line;
    return text;
}

} // namespace pyrolog::app
