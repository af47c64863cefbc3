#pragma once
// TDlTab: a cursor over one probe memory image. Integers are big-endian; floating point numbers
// are five-byte probe floats; strings are zero-terminated 8-bit text.

#include "params/lookupTables.h"
#include "params/paramsError.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyrolog::params {

// Reading past the end of the image.
class EParmSizeException : public EParamsError {
public:
    EParmSizeException() : EParamsError("Read beyond end of buffer") {}
};

// Images bigger than this are refused before decoding: no probe memory holds more.
inline constexpr int32_t kMaxImageSize = 65536;
// Raises "<what> is too big (<size> bytes)" above kMaxImageSize.
void checkImageSize(int32_t size, const char* what);

class TDlTab {
public:
    // An empty image of capacity sz, to be written.
    explicit TDlTab(int32_t sz);
    // An image to be read: a copy of sz bytes at src.
    TDlTab(const uint8_t* src, int32_t sz);
    explicit TDlTab(const std::vector<uint8_t>& src) : TDlTab(src.data(), int32_t(src.size())) {}
    virtual ~TDlTab();
    TDlTab(const TDlTab&) = delete;
    TDlTab& operator=(const TDlTab&) = delete;

    // The bytes of the image: size() bytes are valid.
    const std::vector<uint8_t>& buf() const { return fBuf; }
    std::vector<uint8_t> bytes() const { return {fBuf.begin(), fBuf.begin() + sz}; }

    void reset();
    int32_t size() const { return sz; }
    int32_t bytesRead() const { return index; }
    int32_t unread() const { return sz - index; }
    void MakeEven();

    uint8_t rd8();
    uint16_t rd16();
    uint32_t rd24();
    uint32_t rd32();
    // temperature: the value is a temperature, shown in Fahrenheit when fahrenheit is set.
    double rdDouble(bool temperature);
    void rdBlock(uint8_t* p, int32_t n);
    std::string rdString();

    void wr8(uint32_t v);
    void wr16(uint32_t v);
    void wr24(uint32_t v);
    void wr32(uint32_t v);
    void wrDouble(double d);
    void wrBlock(const uint8_t* p, int32_t n);
    void wrString(const std::string& s);

    // Table block: count byte, then X, Y, slope per row. invertY stores 1/Y (legacy emissivity
    // against current). The table is only replaced once the whole block has been read.
    void rdTable(TLookupTable& t, bool invertY = false);
    void wrTable(const TLookupTable& t, bool invertY = false);

    // Loads a whole image file of at most 1024 bytes.
    void ReadFromFile(const std::string& fname);

    // Display unit for the temperature form of rdDouble; the caller passes the user's choice.
    bool fahrenheit = false;

protected:
    void need(int32_t n) const;
    void room(int32_t n);

    std::vector<uint8_t> fBuf;
    size_t pos = 0;
    int32_t sz = 0;
    int32_t bufferSize = 0;
    int32_t index = 0;
};

} // namespace pyrolog::params
