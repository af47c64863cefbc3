// An INI file of any content through every read of the settings reader.
#include "fuzzSupport.h"

#include "platform/iniDocument.h"
#include "platform/iniFileEx.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using pyrolog::platform::IniDocument;
using pyrolog::platform::TIniFileEx;

namespace {

// The parsed form writes back every line it read, and reads back what is written into it.
void checkDocument(std::string_view text) {
    IniDocument doc(text);
    const std::string back = doc.text();
    const auto lines = size_t(std::count(text.begin(), text.end(), '\n')) +
                       (!text.empty() && text.back() != '\n' ? 1 : 0);
    if (size_t(std::count(back.begin(), back.end(), '\n')) != lines) std::abort();
    for (const std::string& section : doc.sectionNames()) {
        doc.set(section, "fuzzKey", "v");
        std::string v;
        if (!doc.value(section, "FUZZKEY", v) || v != "v") std::abort();
    }
    doc.set("fuzz section", "k", "w");
    std::string w;
    if (!IniDocument(doc.text()).value("Fuzz Section", "k", w) || w != "w") std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = pyrolog::fuzz::writeScratch(
        "settings.ini", std::string_view(reinterpret_cast<const char*>(data), size));
    checkDocument(std::string_view(reinterpret_cast<const char*>(data), size));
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
