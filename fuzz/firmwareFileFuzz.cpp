// A firmware file in each of its forms: S-record text, extended Tektronix hex text or enciphered
// sections. The first input byte picks the form. A file that is read must describe words the
// flash writer can place: sections inside the address range, none overlapping another.
#include "fuzzSupport.h"

#include "firmware/TekHex.h"
#include "firmware/firmwareError.h"
#include "firmware/s19Reader.h"

#include <sstream>

using namespace pyrolog::firmware;

namespace {

void checkSections(const TBaseFile& f) {
    uint64_t words = 0;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const TTekHexSection& s = f.sections[i];
        if (s.len == 0 || s.mem.size() != s.len || s.end() > 0x100000000ull) std::abort();
        for (size_t j = 0; j < i; ++j)
            if (s.base < f.sections[j].end() && f.sections[j].base < s.end()) std::abort();
        words += s.len;
    }
    if (f.sections.empty() || words * 2 < f.total_bytes) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        switch (opts % 3) {
        case 0: {
            std::istringstream in(bytes);
            TLoad load;
            load.ReadStream(in, "app.hex");
            if (load.size != load.Raw.size() || load.size == 0 || load.size > TLoad::MaxSize)
                std::abort();
            try {
                load.checkFits(0x8000, 0xFFFF, "app.hex");
            } catch (const FirmwareFileError&) {
            }
            break;
        }
        case 1: {
            std::istringstream in(bytes);
            checkSections(TTekHexFile(in, "fw.x00"));
            break;
        }
        default:
            checkSections(TEncryptedFile(pyrolog::fuzz::writeScratch("fw.xx0", bytes)));
            break;
        }
    } catch (const FirmwareFileError&) {
    }
    return 0;
}
