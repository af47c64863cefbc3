/*
 * Holds the process-wide TGlobals instance, filled once on first access. It also builds the
 * version string and keeps the temporary-file list under its lock. The display conversions between
 * Celsius and Fahrenheit follow the useFahrenheit flag.
 */
#include "core/globals.h"

#include <cstdio>
#include <filesystem>

#include "platform/programDir.h"

namespace pyrolog::core {

std::string makeVersionString() {
    char buf[64];
    // With "+ 0", an empty minor, patch or tweak definition expands to unary plus zero and prints
    // as 0.
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", PYROLOG_VERSION_MAJOR, PYROLOG_VERSION_MINOR + 0,
                  PYROLOG_VERSION_PATCH + 0, PYROLOG_VERSION_TWEAK + 0);
    return buf;
}

TGlobals& globals() {
    static TGlobals g;
    static std::once_flag filled;
    // call_once fills the fields a single time even when threads race; later calls skip straight
    // to the return.
    std::call_once(filled, [] {
        g.exeDir = platform::programDir();
        g.versionString = makeVersionString();
        g.applicationTitle = "Pyrolog " + g.versionString;
    });
    return g;
}

void TGlobals::addTempFile(const std::string& path) {
    std::lock_guard g(m_tempLock);
    m_tempFiles.push_back(path);
}

void TGlobals::keepTempFile(const std::string& path) {
    std::lock_guard g(m_tempLock);
    // Removes every copy of the path, so the file survives deleteTempFiles.
    std::erase(m_tempFiles, path);
}

void TGlobals::deleteTempFiles() {
    std::lock_guard g(m_tempLock);
    for (const auto& f : m_tempFiles) {
        std::error_code ec;
        // Errors are held in ec and ignored; the list is cleared whether or not each removal
        // succeeded.
        std::filesystem::remove(f, ec);
    }
    m_tempFiles.clear();
}

std::vector<std::string> TGlobals::tempFiles() const {
    std::lock_guard g(m_tempLock);
    return m_tempFiles;
}

double toDisplayTemp(double c) {
    // 100 °C displays as 212 °F.
    return globals().useFahrenheit ? c * 9.0 / 5.0 + 32.0 : c;
}
double fromDisplayTemp(double d) {
    return globals().useFahrenheit ? (d - 32.0) * 5.0 / 9.0 : d;
}
double toDisplayTempDiff(double c) {
    // Differences drop the 32 offset: a 10 °C difference displays as 18 °F.
    return globals().useFahrenheit ? c * 9.0 / 5.0 : c;
}
double fromDisplayTempDiff(double d) {
    return globals().useFahrenheit ? d * 5.0 / 9.0 : d;
}
const char* unitLetter() {
    return globals().useFahrenheit ? "F" : "C";
}

} // namespace pyrolog::core
