/*
 * Builds and parses the byte images that a simulated probe keeps in its EEPROMs, and supplies the
 * named probe profiles they are built from. Builders write 16-bit values high byte first and
 * floats as 5-byte putFloat48 values. Parsers read them back through TReader, whose ok flag
 * records any read past the end, so a parser can check once at a chosen point. Each parser mirrors
 * its builder field by field, with a legacy layout for version 17 and below and a longer layout
 * otherwise. buildEeproms places both images behind an eight-byte data header in each EEPROM.
 */
#include "sim/simImages.h"

#include <cmath>
#include <stdexcept>

namespace pyrolog::sim {

const char* stateName(TSimState s) {
    switch (s) {
    case TSimState::Monitor:
        return "monitor";
    case TSimState::AppRun:
        return "running";
    case TSimState::AppStop:
        return "stopped";
    case TSimState::Modbus:
        return "modbus";
    case TSimState::Loader:
        return "loader";
    case TSimState::Boot:
        return "boot";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns above.
    return "?";
}

// Codes 3 to 8, negative codes and codes above 14 give 0, which parseParameterImage rejects.
int baudForCode(int code) {
    switch (code) {
    case 0:
        return 230400;
    case 1:
        return 115200;
    case 2:
        return 57600;
    case 9:
        return 38400;
    case 10:
        return 19200;
    case 11:
        return 9600;
    case 12:
        return 4800;
    case 13:
        return 2400;
    case 14:
        return 1200;
    default:
        return 0;
    }
}

// Rows run from fromC to toC in steps of stepC, which must be positive for the loop to end. The
// 1e-9 slack keeps a toC reached through accumulated steps. For example, 600 to 2000 in steps of
// 100 gives 15 rows.
TTable planckTable(double scale, double lambdaUm, double fromC, double toC, double stepC) {
    TTable t;
    for (double c = fromC; c <= toC + 1e-9; c += stepC)
        t.push_back({scale * std::exp(-14388.0 / (lambdaUm * (c + 273.15))), c});
    return t;
}

namespace {

void putU16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Writes a one-byte row count, then x, y and the slope to the next row for each row. The last row,
// and a row whose next x is equal, get slope 0. For example, rows (1,10) and (3,14) get slopes 2
// and 0.
void putTable(Bytes& out, const TTable& t) {
    out.push_back(static_cast<uint8_t>(t.size()));
    for (size_t i = 0; i < t.size(); ++i) {
        putFloat48(out, t[i].x);
        putFloat48(out, t[i].y);
        double slope = 0;
        if (i + 1 < t.size() && t[i + 1].x != t[i].x)
            slope = (t[i + 1].y - t[i].y) / (t[i + 1].x - t[i].x);
        putFloat48(out, slope);
    }
}

// Unlike putTable, the count is 16-bit and the optional third value is always 0.
void putI2T(Bytes& out, const TTable& t, bool withSlope) {
    putU16(out, static_cast<unsigned>(t.size()));
    for (const TRow& r : t) {
        putFloat48(out, r.x);
        putFloat48(out, r.y);
        if (withSlope) putFloat48(out, 0.0);
    }
}

// Bounds-checked reader over an image; `ok` turns false on the first read past the end.
struct TReader {
    const Bytes& b;
    size_t pos = 0;
    bool ok = true;
    // Tells whether n more bytes remain; the parsers' optional tail fields are read only after
    // this check.
    bool has(size_t n) const { return pos + n <= b.size(); }
    uint8_t u8() {
        if (!has(1)) {
            ok = false;
            return 0;
        }
        return b[pos++];
    }
    // The two reads happen in order, high byte first; a missing byte reads as 0 and clears ok.
    unsigned u16() {
        const unsigned hi = u8();
        return hi * 256 + u8();
    }
    double f48() {
        // A partial float at the end moves pos to the end, so every later read also fails.
        if (!has(5)) {
            ok = false;
            pos = b.size();
            return 0;
        }
        const double v = getFloat48(&b[pos]);
        pos += 5;
        return v;
    }
    // Reads the putTable layout and drops the stored slope.
    TTable table() {
        TTable t(u8());
        for (TRow& r : t) {
            r.x = f48();
            r.y = f48();
            f48();
        }
        return t;
    }
    // Reads up to and including a zero byte, or to the end of the image when none follows.
    std::string str() {
        std::string s;
        while (has(1)) {
            const char c = static_cast<char>(b[pos++]);
            if (c == 0) break;
            s += c;
        }
        return s;
    }
};

} // namespace

// Writes magic, version and timestamp, then either the legacy block or the two I2T tables for ch1
// and ch2.
Bytes buildCalibrationImage(const TCalibration& cal) {
    Bytes out;
    putU16(out, cal.magic);
    out.push_back(cal.version);
    putFloat48(out, cal.timestamp);
    // Only version 17 stores a third value per I2T row.
    const bool slope = cal.version == 17;
    // The legacy block starts with three zero bytes; parseCalibrationImage rejects an image where
    // any of them is non-zero.
    if (cal.version <= 17) {
        // Minimal legacy layout: no ranges, no cap values, the I2T block, one correction entry.
        out.push_back(0);
        out.push_back(0);
        out.push_back(0);
        putI2T(out, cal.ch1, slope);
        out.push_back(1);
        out.push_back(1);
        putFloat48(out, 1.0);
        putFloat48(out, 0.0);
        putFloat48(out, 1.0);
        putFloat48(out, 0.0);
        return out;
    }
    // ch2 is written even when empty, as a zero count, so the parser always finds both tables.
    putI2T(out, cal.ch1, false);
    putI2T(out, cal.ch2, false);
    return out;
}

std::optional<TCalibration> parseCalibrationImage(const Bytes& image, std::string* error) {
    TReader r{image};
    TCalibration cal;
    cal.magic = static_cast<uint16_t>(r.u16());
    cal.version = r.u8();
    cal.timestamp = r.f48();
    // Mirrors putI2T: a 16-bit count, then x, y and, when slope is set, a third value that is
    // discarded.
    auto i2t = [&r](TTable& t, bool slope) {
        t.resize(r.u16());
        for (TRow& row : t) {
            row.x = r.f48();
            row.y = r.f48();
            if (slope) r.f48();
        }
    };
    if (cal.version <= 17) {
        // Reading stops at the first non-zero byte; the trailing correction entry is never read.
        if (r.u8() != 0 || r.u8() != 0 || r.u8() != 0) {
            if (error) *error = "legacy calibration with ranges is not modelled";
            return std::nullopt;
        }
        i2t(cal.ch1, cal.version == 17);
    } else {
        i2t(cal.ch1, false);
        i2t(cal.ch2, false);
    }
    // Checked once after all reads, since any read past the end yields 0 and clears ok.
    if (!r.ok) {
        if (error) *error = "calibration image truncated";
        return std::nullopt;
    }
    return cal;
}

// v9 is passed for dual-EEPROM probes and decides, together with dwl, whether a dual-head image
// carries the second fit and emissivity tables.
Bytes buildParameterImage(const TSimParams& p, double timestamp, bool v9) {
    Bytes out;
    putU16(out, p.magic);
    out.push_back(p.version);
    putFloat48(out, timestamp);
    out.push_back(static_cast<uint8_t>(p.baudCode));
    const double rate = p.userRate;
    if (p.legacy()) {
        // Packs flags into one byte. Bits 0 to 2 of flagA are kept, and bit 3 is set when flagB
        // bit 1 is clear. flagA bits 4, 3 and 5 go to bits 4, 5 and 6, and bit 7 is always set.
        // For example, flagA 0x27 and flagB 0x40 give 0x07|0x08|0x40|0x80 = 0xCF.
        const uint8_t l = (p.flagA & 0x07) | ((p.flagB & 0x02) ? 0 : 0x08) |
                          ((p.flagA & 0x10) ? 0x10 : 0) | ((p.flagA & 0x08) ? 0x20 : 0) |
                          ((p.flagA & 0x20) ? 0x40 : 0) | 0x80;
        out.push_back(l);
        // The fourth and sixth values are derived here and skipped by the parser.
        for (double v : {p.calFactor, p.radiance, rate, 1.0 / rate, p.currentThreshold,
                         p.calFactor / p.radiance})
            putFloat48(out, v);
        putTable(out, p.fit);
        putTable(out, p.vdepth);
        // Stores the reciprocal of each emissivity y, with 0 kept as 0, and the parser inverts it
        // back; 0.95 is written as about 1.0526.
        TTable inverted = p.emissivity;
        for (TRow& row : inverted)
            row.y = row.y != 0 ? 1.0 / row.y : 0.0;
        putTable(out, inverted);
        for (const std::string& s : p.strings) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        // The parser reads back only bit 0 of this byte, into flagB.
        const uint8_t m =
            (p.flagB & 0x01) | ((p.flagA & 0x80) ? 0x20 : 0) | ((p.flagA & 0x40) ? 0x50 : 0);
        out.push_back(m);
        out.push_back(p.flagC & 0x03);
        out.push_back(0);
        putTable(out, p.analogVoltage);
        putTable(out, p.analogCurrent);
        return out;
    }
    out.push_back(p.flagA);
    // Bit 5 of flagB is never written to a full image.
    out.push_back(static_cast<uint8_t>(p.flagB & ~0x20));
    out.push_back(p.flagC);
    out.push_back(p.flagD);
    out.push_back(p.flagE);
    out.push_back(0);
    out.push_back(p.modbusAddr);
    // Same values as the legacy layout plus the negated current offset, which the parser negates
    // back.
    for (double v : {p.calFactor, p.radiance, rate, 1.0 / rate, p.currentThreshold,
                     p.calFactor / p.radiance, -p.currentOffset})
        putFloat48(out, v);
    // 64 zero bytes that the parser skips unread.
    out.insert(out.end(), 64, 0);
    putTable(out, p.fit);
    putTable(out, p.vdepth);
    // A dwl image holds emissivity1 in this slot, and the parser picks the slot by the same test.
    // The main emissivity table comes later, after crossTemp.
    putTable(out, p.dwl() ? p.emissivity1 : p.emissivity);
    putTable(out, p.analogVoltage);
    putTable(out, p.analogCurrent);
    for (const std::string& s : p.strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    if (p.dualHead()) {
        for (double v : {p.calFactor2, p.radiance2, p.currentThreshold2, p.calFactor2 / p.radiance2,
                         -p.currentOffset2})
            putFloat48(out, v);
    }
    // The second fit and emissivity tables are written only for a dual-head image that is v9 or
    // dwl.
    if (p.dualHead() && (v9 || p.dwl())) {
        putTable(out, p.fit2);
        putTable(out, p.emissivity2);
        if (p.dwl()) {
            putFloat48(out, p.crossTemp);
            putTable(out, p.emissivity);
        }
    }
    putFloat48(out, p.peakTrigger1);
    putU16(out, p.peakIgnore1);
    // currentFloor sits between the two peak groups only in dwl images.
    if (p.dwl()) putFloat48(out, p.currentFloor);
    putFloat48(out, p.peakTrigger2);
    putU16(out, p.peakIgnore2);
    out.push_back(p.peakType);
    putU16(out, p.varNPoints);
    putU16(out, p.peakCountCap);
    out.push_back(p.watchdogTimeout);
    return out;
}

// Reads in builder order. A truncated body fails with "Read beyond end of buffer". The peak,
// variance and watchdog fields at the end are optional and keep defaults when missing.
std::optional<TSimParams> parseParameterImage(const Bytes& image, bool v9, std::string* error) {
    auto fail = [error](const char* text) -> std::optional<TSimParams> {
        if (error) *error = text;
        return std::nullopt;
    };
    TReader r{image};
    TSimParams p;
    p.magic = static_cast<uint16_t>(r.u16());
    p.version = r.u8();
    // The magic is checked only for versions up to 18 and for exactly 128; any other version
    // passes with any magic.
    if ((p.version <= 18 && p.magic != 0xC0FB) || (p.version == 128 && p.magic != 0xD00D))
        return fail("Parameter block is invalid");
    // The timestamp is read and discarded; TSimParams has no field for it.
    r.f48();
    p.baudCode = r.u8();
    if (baudForCode(p.baudCode) == 0) return fail("invalid baud code");
    if (p.legacy()) {
        // Reverses the builder's packing, with byte bits 4, 5 and 6 going back to flagA bits 4, 3
        // and 5. flagB is rebuilt from bit 3 alone, as 0x40 when it is set and 0x42 when it is
        // clear.
        const uint8_t l = r.u8();
        p.flagA = (l & 0x07) | ((l & 0x10) ? 0x10 : 0) | ((l & 0x20) ? 0x08 : 0) |
                  ((l & 0x40) ? 0x20 : 0);
        p.flagB = (l & 0x08) ? 0x40 : 0x42;
        p.calFactor = r.f48();
        p.radiance = r.f48();
        p.userRate = r.f48();
        r.f48();
        p.currentThreshold = r.f48();
        r.f48();
        p.fit = r.table();
        p.vdepth = r.table();
        p.emissivity = r.table();
        for (TRow& row : p.emissivity)
            row.y = row.y != 0 ? 1.0 / row.y : 0.0;
        // A string is read only while bytes remain; later ones keep their empty default.
        for (std::string& s : p.strings)
            if (r.has(1)) s = r.str();
        // Each trailing group is optional and is read only if its bytes are present.
        if (r.has(1) && (r.u8() & 0x01)) p.flagB |= 0x01;
        if (r.has(2)) {
            p.flagC = r.u8() & 0x03;
            r.u8();
        }
        if (r.has(1)) p.analogVoltage = r.table();
        if (r.has(1)) p.analogCurrent = r.table();
        if (!r.ok) return fail("Read beyond end of buffer");
        return p;
    }
    p.flagA = r.u8();
    p.flagB = r.u8();
    p.flagC = r.u8();
    p.flagD = r.u8();
    p.flagE = r.u8();
    r.u8();
    p.modbusAddr = r.u8();
    p.calFactor = r.f48();
    p.radiance = r.f48();
    p.userRate = r.f48();
    r.f48();
    p.currentThreshold = r.f48();
    r.f48();
    p.currentOffset = -r.f48();
    // If the image is shorter than this, pos passes the end, has() turns false and the next read
    // clears ok.
    r.pos += 64;
    p.fit = r.table();
    p.vdepth = r.table();
    (p.dwl() ? p.emissivity1 : p.emissivity) = r.table();
    p.analogVoltage = r.table();
    p.analogCurrent = r.table();
    for (std::string& s : p.strings)
        if (r.has(1)) s = r.str();
    if (p.dualHead()) {
        p.calFactor2 = r.f48();
        p.radiance2 = r.f48();
        p.currentThreshold2 = r.f48();
        r.f48();
        p.currentOffset2 = -r.f48();
    }
    if (!r.ok) return fail("Read beyond end of buffer");
    // Reading the second tables past the end empties them and resets ok, so the image still
    // parses. A dwl image must still hold crossTemp and the main emissivity table.
    if (p.dwl() || (p.dualHead() && v9)) {
        if (r.has(1)) p.fit2 = r.table();
        if (r.has(1)) p.emissivity2 = r.table();
        if (!r.ok) {
            p.fit2.clear();
            p.emissivity2.clear();
            r.ok = true;
        }
        if (p.dwl()) {
            p.crossTemp = r.f48();
            p.emissivity = r.table();
            if (!r.ok) return fail("Read beyond end of buffer");
        }
    }
    // Tolerant tail: a group the image does not hold keeps its default.
    if (r.has(7)) {
        // Seven bytes: one float and one 16-bit count.
        p.peakTrigger1 = r.f48();
        p.peakIgnore1 = r.u16();
        if (p.dwl() && r.has(5)) p.currentFloor = r.f48();
    }
    // Group 2 defaults to group 1's values when the image holds only the first group.
    p.peakTrigger2 = p.peakTrigger1;
    p.peakIgnore2 = p.peakIgnore1;
    // Eight bytes: a float, a 16-bit count and the peak type byte.
    if (r.has(8)) {
        p.peakTrigger2 = r.f48();
        p.peakIgnore2 = r.u16();
        p.peakType = r.u8();
    }
    // The defaults 1000, 1000 and 2 equal the TSimParams member defaults.
    p.varNPoints = r.has(2) ? r.u16() : 1000;
    p.peakCountCap = r.has(2) ? r.u16() : 1000;
    p.watchdogTimeout = r.has(1) ? r.u8() : 2;
    return p;
}

// Each memory starts as 64 KiB of 0xFF.
TEeproms::TEeproms() {
    for (Bytes& m : mem)
        m.assign(0x10000, 0xFF);
}

TDataHeader TEeproms::header(int n, uint16_t addr) const {
    const Bytes h = read(n, addr, 8);
    // Four 16-bit words, high byte first: calibration address and size, then parameter address and
    // size, as placeImages writes them.
    auto w = [&h](int i) { return static_cast<uint16_t>(h[i] * 256 + h[i + 1]); };
    return {w(0), w(2), w(4), w(6)};
}

Bytes TEeproms::read(int n, uint32_t addr, size_t len) const {
    Bytes out(len);
    for (size_t i = 0; i < len; ++i)
        out[i] = mem[n][(addr + i) & 0xFFFF];
    return out;
}

static void placeImages(Bytes& mem, uint16_t headerAddr, uint32_t eepromSize, unsigned page,
                        const Bytes& cal, const Bytes& par) {
    const uint16_t calAddr = static_cast<uint16_t>(headerAddr + 8);
    // Ends the image before the last byte and aligns it down to a page, which must be a power of
    // two. For a 0x10000 space, a 300-byte image and 128-byte pages: 0x10000-300-1 = 0xFED3,
    // aligned to 0xFE80.
    const auto parAddr = static_cast<uint16_t>(((eepromSize - par.size() - 1) & ~(page - 1u)));
    const uint16_t words[4] = {calAddr, static_cast<uint16_t>(cal.size()), parAddr,
                               static_cast<uint16_t>(par.size())};
    for (int i = 0; i < 4; ++i) {
        mem[headerAddr + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
        mem[headerAddr + 2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    // The calibration image is copied without wrap-around; the parameter bytes below wrap at
    // 0xFFFF.
    std::copy(cal.begin(), cal.end(), mem.begin() + calAddr);
    for (size_t i = 0; i < par.size(); ++i)
        mem[(parAddr + i) & 0xFFFF] = par[i];
}

TEeproms buildEeproms(const TSimProbeDescription& d) {
    TEeproms e;
    const bool v9 = d.dualEeprom();
    // headerAddr is 0x8000 for a monitor23 description and 0 otherwise.
    placeImages(e.mem[1], d.headerAddr(), d.eepromSize(), d.pageSize, buildCalibrationImage(d.cal),
                buildParameterImage(d.params, d.timestamp, v9));
    if (v9) {
        // EEPROM 2 falls back to the main params and calibration. With the params fallback, the
        // third string gets a "-Z" suffix.
        TSimParams p2 = d.params2 ? *d.params2 : d.params;
        if (!d.params2) p2.strings[2] += "-Z";
        placeImages(e.mem[2], 0, d.eepromSize(), d.pageSize,
                    buildCalibrationImage(d.cal2 ? *d.cal2 : d.cal),
                    buildParameterImage(p2, d.timestamp, v9));
    }
    return e;
}

TSimProbeDescription probeProfile(const std::string& name) {
    TSimProbeDescription d;
    d.profile = name;
    // Every profile starts from these swl defaults and changes only what differs.
    d.cal.ch1 = planckTable(8e-4, 1.0, 600, 2000, 100);
    d.params.emissivity = {{1000.0, 0.95}};
    d.params.strings = {"PX-1000", "PN-4711", "SN12345",    "Furnace 1", "600", "1.0um",
                        "300mm",   "3mm",     "2024-01-15", "M0012345",  "HW2", "2023-12-01"};
    if (name == "swl") return d;
    if (name == "mon23") {
        d.monVersion = 0x23;
        d.appVersion = {2, 3, 1, 5};
        d.appAddr = 0x1000;
        d.params.version = 18;
        d.params.magic = 0xC0FB;
        d.loader = TLoaderKind::None;
        return d;
    }
    if (name == "dwl") {
        d.cal.version = 128;
        d.cal.magic = 0xDEAD;
        d.cal.ch1 = planckTable(8e-4, 0.9, 600, 2000, 100);
        d.cal.ch2 = planckTable(8e-4, 1.05, 600, 2000, 100);
        d.params.flagA = 0x07; // temperature, currents, ambient; emissivity table off
        d.params.flagC = 0x08;
        d.params.flagD = 0x02;
        d.params.emissivity1 = d.params.emissivity;
        d.params.emissivity2 = d.params.emissivity;
        // The first ch1 row's current, at 600 degC.
        d.params.currentFloor = d.cal.ch1.front().x;
        d.params.strings[0] = "PX-2000";
        return d;
    }
    if (name == "dualhead") {
        d.params.flagB = 0x00; // second head enabled
        return d;
    }
    if (name == "peak") {
        d.params.flagD = 0x04;
        d.params.userRate = 1000;
        d.params.peakTrigger1 = 1200;
        d.params.peakTrigger2 = 1150;
        d.waveform = "pulses";
        return d;
    }
    if (name == "variance") {
        d.params.flagD = 0x20;
        d.params.varNPoints = 10;
        d.params.userRate = 100;
        return d;
    }
    if (name == "legacy") {
        d.monVersion = 0x22;
        d.appVersion = {1, 7, 0, 0};
        d.appAddr = 0x1000;
        d.params.version = 17;
        d.params.magic = 0xC0FB;
        d.cal.version = 17;
        d.loader = TLoaderKind::None;
        return d;
    }
    // Reached for any name not matched above.
    throw std::invalid_argument("unknown probe profile: " + name);
}

} // namespace pyrolog::sim
