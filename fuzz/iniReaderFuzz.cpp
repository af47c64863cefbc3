// An INI file of any content through every read of the settings reader.
#include "fuzzSupport.h"

#include "platform/iniFileEx.h"

#include <string_view>

using pyrolog::platform::TIniFileEx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = pyrolog::fuzz::writeScratch(
        "settings.ini", std::string_view(reinterpret_cast<const char*>(data), size));
    const TIniFileEx ini(path);
    size_t keys = 0;
    for (const std::string& section : ini.ReadSections()) {
        (void)ini.SectionExists(section);
        (void)ini.ReadSectionValues(section);
        for (const std::string& key : ini.ReadSection(section)) {
            if (++keys > 2000) return 0; // the reads are linear; enough of them
            (void)ini.ValueExists(section, key);
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, -1);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadFloat(section, key, 0.5);
            (void)ini.ReadCardinal(section, key, 7);
        }
    }
    return 0;
}
