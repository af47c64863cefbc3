#pragma once
// What a stand-in probe is: a readable description, and the EEPROM contents built from it.
#include "sim/simWire.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pyrolog::sim {

struct TRow {
    double x = 0;
    double y = 0;
};
using TTable = std::vector<TRow>;

enum class TSimState { Monitor, AppRun, AppStop, Modbus, Loader, Boot };
const char* stateName(TSimState s);

enum class TLoaderKind { None, Secure, Legacy };

// The parameters the application runs with (its RAM copy). Built from the parameter image when the
// application starts; soft parameter messages and table messages change this copy only.
struct TSimParams {
    uint8_t version = 128;
    uint16_t magic = 0xD00D;
    int baudCode = 1;
    uint8_t flagA = 0x27, flagB = 0x40, flagC = 0, flagD = 0, flagE = 0;
    uint8_t modbusAddr = 1;
    double calFactor = 1, radiance = 1, userRate = 10, currentThreshold = 1e-4, currentOffset = 0;
    TTable fit, vdepth, emissivity, analogVoltage, analogCurrent;
    TTable fit2, emissivity2, emissivity1;
    double calFactor2 = 1, radiance2 = 1, currentThreshold2 = 0, currentOffset2 = 0;
    double crossTemp = 0, currentFloor = 0;
    double peakTrigger1 = 0, peakTrigger2 = 0;
    unsigned peakIgnore1 = 0, peakIgnore2 = 0;
    uint8_t peakType = 0;
    unsigned varNPoints = 1000, peakCountCap = 1000;
    uint8_t watchdogTimeout = 2;
    std::array<std::string, 12> strings{};

    bool sendTemp() const { return flagA & 0x01; }
    bool sendCurrent() const { return flagA & 0x02; }
    bool sendAmbient() const { return flagA & 0x04; }
    bool emissivityOn() const { return flagA & 0x20; }
    bool send9sOnMax() const { return flagB & 0x01; }
    bool secondHeadEnabled() const { return !(flagB & 0x40); }
    bool analogMode() const { return flagC & 0x01; }
    bool analogCurrentOut() const { return flagC & 0x02; }
    bool dualHead() const { return flagC & 0x08; }
    bool dwl() const { return flagD & 0x02; }
    bool peakMode() const { return flagD & 0x04; }
    bool peakAverage() const { return flagD & 0x08; }
    bool varMode() const { return flagD & 0x20; }
    bool legacy() const { return version <= 17; }
};

// Baud code of the parameter image -> bits per second (0 for an invalid code).
int baudForCode(int code);

struct TCalibration {
    uint8_t version = 18;
    uint16_t magic = 0xCA1B;
    double timestamp = 45292.0;
    TTable ch1; // x = current (A), y = temperature (degC), rows in current order
    TTable ch2;
};

// Detector current per channel: I = scale * exp(-14388 / (lambda * (T + 273.15))).
TTable planckTable(double scale, double lambdaUm, double fromC, double toC, double stepC);

struct TSimProbeDescription {
    std::string profile = "swl";
    // Monitor identity.
    uint8_t monVersion = 0x91; // bit 7 set: dual-EEPROM probe
    std::string monSerial = "AB12-34";
    std::array<uint8_t, 4> appVersion{9, 2, 5, 0};
    uint16_t appAddr = 0x0000;
    uint8_t pageSize = 128;
    uint16_t endAddr = 0xFFFF;
    double timestamp = 45292.0;        // 2024-01-01
    TSimParams params;                 // parameter image of EEPROM 1
    TCalibration cal;                  // calibration image of EEPROM 1
    std::optional<TSimParams> params2; // EEPROM 2 (dual-EEPROM probes); default: copy of params
    std::optional<TCalibration> cal2;

    // Behaviour.
    TSimState powerOnState = TSimState::AppRun;
    TLoaderKind loader = TLoaderKind::Secure;
    int latencyMs = 2;
    int appBootMs = 200;
    int monitorReadyMs = 100;
    int pageWriteMs = 5;
    int ambientPeriodMs = 1000;
    int rebootMs = 1000;
    uint64_t seed = 1;
    std::string waveform = "cycle"; // cycle | constant:<degC> | sine
    double waveShiftC = 0;          // the curve moved up or down by this much
    double wavePhaseS = 0;          // and this far along its course at the first sample
    double loss = 0.8;              // grey-body loss factor of dual-wavelength probes
    bool logStream = false;         // log every measurement packet (costly at high rates)
    // Records preset at the start of the feature area of a dual-EEPROM probe (the rest is 0xFF).
    Bytes featureRecords;

    bool dualEeprom() const { return monVersion >= 0x80; }
    bool monitor23() const { return monVersion == 0x23; }
    uint16_t headerAddr() const { return monitor23() ? 0x8000 : 0x0000; }
    uint32_t eepromSize() const { return pageSize == 64 ? 0x8000 : 0x10000; }
};

// Named profiles: swl, dwl, dualhead, peak, variance, mon23, legacy. Throws std::invalid_argument
// for an unknown name.
TSimProbeDescription probeProfile(const std::string& name);

Bytes buildCalibrationImage(const TCalibration& cal);
Bytes buildParameterImage(const TSimParams& p, double timestamp, bool v9);
std::optional<TCalibration> parseCalibrationImage(const Bytes& image, std::string* error = nullptr);
std::optional<TSimParams> parseParameterImage(const Bytes& image, bool v9,
                                              std::string* error = nullptr);

struct TDataHeader {
    uint16_t calAddr = 0, calSize = 0, parAddr = 0, parSize = 0;
};

// The probe's memories: EEPROM 0 (code), 1 (main head), 2 (second head); a "2.3" monitor has one
// 64 KiB address space, held in slot 1.
struct TEeproms {
    std::array<Bytes, 3> mem;
    TEeproms();
    Bytes& at(int n) { return mem[n]; }
    TDataHeader header(int n, uint16_t addr) const;
    Bytes read(int n, uint32_t addr, size_t len) const; // wraps past 0xFFFF
};

// Fills EEPROM 1 (and 2) with data header, calibration image at header + 8 and parameter image at
// the end of the space (EEPROM size - size - 1, aligned down to the page size).
TEeproms buildEeproms(const TSimProbeDescription& d);

} // namespace pyrolog::sim
