/*
 * Writes a viewer's chosen line colours into a recording header, one section per channel,
 * reporting whether every write succeeded.
 */
#include "app/recordingColors.h"

#include "platform/iniFileEx.h"

namespace pyrolog::app {

bool writeRecordingColors(const std::string& headerPath, int index,
                          const std::array<graph::Color, 6>& colors) {
    platform::TIniFileEx header(headerPath);
    const std::string section = "graphColors" + std::to_string(index);
    const char* keys[5] = {"Temp", "Temp1", "Temp2", "Current", "Current2"};
    bool ok = true;
    // Only the first five of the six colours are written. The call comes before "&& ok" so every
    // key is attempted even after a failure.
    for (size_t i = 0; i < 5; ++i)
        ok = header.WriteInteger(section, keys[i], int(colors[i])) && ok;
    return ok;
}

} // namespace pyrolog::app
