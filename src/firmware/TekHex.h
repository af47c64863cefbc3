#pragma once
// Firmware section files of V9 probes: extended Tektronix hex text (".x00") and the binary file
// whose payload is already enciphered for the probe's loader (".xx0"). Both become sections of
// 16-bit words at word addresses, ready for the flash writer.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace pyrolog::firmware {

struct TTekHexSection {
    uint32_t base = 0;         // word address of the first word
    uint32_t len = 0;          // number of words
    std::vector<uint16_t> mem; // the words (mem.size() == len)
    // One past the last word: 2^32 for a section that ends at the top of the address range.
    uint64_t end() const { return uint64_t(base) + len; }
};

class TBaseFile {
public:
    virtual ~TBaseFile() = default;
    virtual bool is_enctypred() const { return false; }
    virtual const char* formatName() const = 0;

    std::vector<TTekHexSection> sections;
    uint32_t total_bytes = 0; // data bytes in all sections
    uint32_t records = 0;     // records whose checksum was verified (0: the format has none)

protected:
    // Word range [address, address + count) joins the section it continues or starts a new one;
    // words that another section or record already holds are refused.
    TTekHexSection& place(uint32_t address, uint32_t count, const std::string& name,
                          const std::string& where);
};

class TTekHexFile : public TBaseFile {
public:
    explicit TTekHexFile(const std::string& fname);
    TTekHexFile(std::istream& in, const std::string& name);
    const char* formatName() const override { return "extended Tektronix hex"; }

private:
    void read(std::istream& in, const std::string& name);
};

class TEncryptedFile : public TBaseFile {
public:
    explicit TEncryptedFile(const std::string& fname);
    bool is_enctypred() const override { return true; }
    const char* formatName() const override { return "enciphered sections"; }

private:
    void read(const std::string& bytes, const std::string& name);
};

// True when the extension of `fileName` (from its last dot, compared whole and case-insensitively)
// is one of `extensions`, a list such as ".x00;*.xx0" or ".hex".
bool extensionAccepted(const std::string& fileName, const std::string& extensions);

// Opens a V9 firmware file by its extension: ".x00" Tektronix hex, ".xx0" enciphered sections;
// FirmwareFileError for any other name or a file that cannot be used.
std::unique_ptr<TBaseFile> openSectionFile(const std::string& fname);

} // namespace pyrolog::firmware
