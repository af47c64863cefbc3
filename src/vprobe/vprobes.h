#pragma once
// Virtual probes: channels whose readings are computed from real probes, either by a formula or
// as the weighted difference of two sources, then turned into a temperature through the virtual
// probe's own emissivity and current-to-temperature tables. Defined in vprobe.ini.

#include "core/dataPoint.h"
#include "data/exBuffers.h"
#include "params/lookupTables.h"
#include "platform/wholeFile.h"
#include "vprobe/Formula.h"
#include "vprobe/probeValues.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pyrolog::platform {
class TIniFileEx;
}

namespace pyrolog::vprobe {

struct TVProbeChannelInfo {
    std::string id;                          // port name, or for B also a number
    int thread = -1;                         // the probe found for id, or -1
    params::TLookupTable factors{"factors"}; // temperature -> factor
    double constant = -1.0;                  // -1.0: no constant
};

// The lowest temperature a virtual probe reports, in degrees Celsius.
inline constexpr float kVirtualTempFloor = -50.0f;

// What the read-out of a virtual probe shows.
struct TVProbeReading {
    core::TDataPointV3 dp{};
    bool valid = false; // a virtual reading was computed
    std::string error;  // why the last reading failed ("VP ERR"), empty when it did not
    // Readings that failed since the virtual probe was made, and why the newest of them did (also
    // after a later reading worked).
    uint64_t failures = 0;
    std::string lastError;
};

class TVProbe {
public:
    TVProbe(const TProbeValues* values, uint32_t section);
    TVProbe(const TVProbe&) = delete;
    TVProbe& operator=(const TVProbe&) = delete;

    // Computes the virtual reading when probe is source A. False when it is not, or when the
    // computation failed (the reading then reports its error).
    bool newSample(int probe, const core::TDataPointV3& reading);
    // As newSample, and hands out the virtual reading to record.
    bool graphBufferForAdd(int probe, const core::TDataPointV3& reading, core::TDataPointV3& out);
    bool sourcesExist() const;
    TVProbeReading latest() const;

    void SetFormula(const std::string& text) { formulaStr = text; }
    // Writes this probe's section (plain text); the formula key it does not use is deleted.
    void SaveSettings(platform::TIniFileEx& ini) const;
    uint32_t averageDepth() { return avgBuffer.size(); }

    TVProbeChannelInfo a, b;
    params::TEmissivityTable emissivity;
    std::string i2tFileName;
    params::TI2TTable i2t{"I2T"};
    int colorIndex = 0;  // palette entry of the display channel
    uint32_t color = 0;  // 0x00BBGGRR, set from the display channel
    bool display = true; // shown on the graph
    std::unique_ptr<TTransaction> transaction;
    std::vector<int> formulaProbes;
    std::string description;
    data::TAverageBuffer avgBuffer{100};
    std::atomic<bool> average{false}; // read per reading on the source's thread
    std::string formulaStr;
    uint32_t section;
    uint8_t aChan = 0, bChan = 0;
    bool lossoutput = false;
    // formulaStr came from "AuxOutput" (also when that formula failed to parse).
    bool auxFormula = false;

private:
    // Steps of one virtual reading; throw on a value that cannot be computed.
    void compute(core::TDataPointV3& dp) const;
    void currentToTemperature(core::TDataPointV3& dp) const;

    const TProbeValues* m_values;
    mutable std::mutex m_lock; // guards m_reading
    TVProbeReading m_reading;
};

// vprobe.ini: a few sections of formulas and table names per virtual probe.
inline constexpr platform::FileKind virtualProbeFile{"a virtual probe file", 1u << 20};

// The virtual probes of vprobe.ini, in section order.
class TVProbeList {
public:
    struct TLoadOptions {
        params::TTeaKey key = params::defaultTableKey();
        // Why the configured key cannot be used: a plain file loads all the same, an enciphered
        // one is not loaded and this is said.
        std::string keyError;
        int probeThreadCount = 0; // first palette entry of the virtual probes
    };

    // Reads fileName. A missing file gives no virtual probes. Every problem (a formula error, an
    // unreadable table, junk in a key) goes to messages naming the virtual probe; the others load.
    void load(const std::string& fileName, const TProbeValues* values, const TLoadOptions& options,
              std::vector<std::string>& messages);
    void clear() { m_probes.clear(); }

    int count() const { return int(m_probes.size()); }
    TVProbe& at(int i) { return *m_probes.at(size_t(i)); }
    const TVProbe& at(int i) const { return *m_probes.at(size_t(i)); }
    // The file was enciphered: its virtual probes cannot be edited.
    bool enciphered() const { return m_enciphered; }
    const std::string& fileName() const { return m_fileName; }

    // Offers a reading of probe to every virtual probe.
    void newSample(int probe, const core::TDataPointV3& reading);

private:
    std::vector<std::unique_ptr<TVProbe>> m_probes;
    bool m_enciphered = false;
    std::string m_fileName;
};

// The virtual probes of one acquisition with the latest values of its probes: what a session
// holds. Probes are named by their channel: the position of their name in the list given.
class TVirtualProbes {
public:
    struct TProbeName {
        std::string portName, serial;
    };
    // Names every probe before any reading flows; then loads fileName (see TVProbeList::load).
    TVirtualProbes(const std::vector<TProbeName>& probes, const std::string& fileName,
                   TVProbeList::TLoadOptions options, std::vector<std::string>& messages);

    // One reading of the probe on `channel`: kept for formulas, then offered to every virtual
    // probe; emit(i, vr) is called for each virtual probe i that produced a reading vr. Runs on
    // the probe's delivering thread; a virtual probe that fails never affects the probe's own
    // reading.
    template <typename Emit>
    void deliver(int channel, const core::TDataPointV3& reading, double outputValue, Emit&& emit) {
        const int probe = probeOfChannel(channel);
        if (probe < 0) return;
        m_values.update(probe, reading, outputValue);
        core::TDataPointV3 out{};
        for (int i = 0; i < m_list.count(); ++i)
            if (m_list.at(i).graphBufferForAdd(probe, reading, out)) emit(i, out);
    }

    // The channels of the probes named: the virtual probes' channels follow them.
    int probeChannels() const { return int(m_probeOf.size()); }
    int count() const { return m_list.count(); }
    TVProbe& at(int i) { return m_list.at(i); }
    const TVProbe& at(int i) const { return m_list.at(i); }
    // The channel of virtual probe i's source A, or -1 when it has none.
    int sourceChannel(int i) const;

    TVProbeList& list() { return m_list; }
    const TLatestReadings& values() const { return m_values; }

private:
    int probeOfChannel(int channel) const {
        return channel >= 0 && channel < int(m_probeOf.size()) ? m_probeOf[size_t(channel)] : -1;
    }

    TLatestReadings m_values;
    std::vector<int> m_probeOf; // by channel; two channels on one port share a probe
    TVProbeList m_list;
};

// Editing vprobe.ini (the settings window). Sections are numbered from 1 without gaps.
int vprobeCount(platform::TIniFileEx& ini);
// Appends a section with the given description; returns its number.
uint32_t addVProbeSection(platform::TIniFileEx& ini, const std::string& description);
// Removes section n and renumbers the ones after it.
void deleteVProbeSection(platform::TIniFileEx& ini, uint32_t n);

} // namespace pyrolog::vprobe
