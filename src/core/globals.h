#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace pyrolog::core {

enum TMuxFlavor { muxEther = 0, muxIndustrial = 1, muxVelmark = 2, muxUSB = 3 };
enum TMuxBaud { muxBaud115k = 0, muxBaud230k = 1, muxBaudUnknown = 2 };

// The process-wide flags. Workers read several of them while the main thread writes, so every
// flag is atomic; strings and lists are written before the first worker starts, or under their
// lock.
struct TGlobals {
    std::atomic<bool> viewFileMode{false};
    std::string viewFileName;
    std::atomic<bool> serviceMode{false};
    std::atomic<bool> advancedMode{false};
    std::atomic<bool> useFahrenheit{false};
    std::atomic<bool> muxMode{false};
    std::atomic<bool> muxConnected{false};
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> acquiring{false};
    std::atomic<bool> warnOnReboot{true};
    std::atomic<bool> allowNegative{false};
    std::atomic<bool> modbusOnExit{true};
    std::atomic<bool> dontAskAboutRateChange{false};
    std::atomic<bool> hasAnalog{true};
    std::atomic<bool> userRateChosen{false};
    // Set: the probes' feature records are neither read, applied nor written ([Global]
    // FeatureRecords=1 clears it at start-up).
    std::atomic<bool> noFeatureRecords{true};
    std::string versionString;
    // The folder of prb.ini, vprobe.ini and the event logs (see platform::programDir).
    std::string exeDir;
    std::string applicationTitle;

    // Files made during the run and deleted when the main window goes.
    void addTempFile(const std::string& path);
    // A file that must outlive the program after all (readings kept for recovery).
    void keepTempFile(const std::string& path);
    void deleteTempFiles();
    std::vector<std::string> tempFiles() const;

private:
    mutable std::mutex m_tempLock;
    std::vector<std::string> m_tempFiles;
};

// The one instance of the process; the first call fills exeDir, versionString and the title.
TGlobals& globals();

// "%d.%d.%d.%d" of the program's four-part version.
std::string makeVersionString();

// The graph-rate list, in readings per second.
inline constexpr std::array<const char*, 19> graphRateStrings = {
    "1/60", "1/30", "1/10", "1/5", "1/2", "1",   "2",   "3",   "4",   "5",
    "6",    "8",    "10",   "20",  "50",  "100", "200", "500", "1000"};

// Temperatures are held in Celsius; these convert for display when Fahrenheit is chosen.
double toDisplayTemp(double celsius);
double fromDisplayTemp(double display);
double toDisplayTempDiff(double celsiusDiff);
double fromDisplayTempDiff(double displayDiff);
const char* unitLetter();

} // namespace pyrolog::core
