/*
 * Computes virtual probe readings from real probe readings, and loads and edits their definitions
 * in the ini file. Loading builds one TVProbe per vprobeN section, resolves source ports through a
 * TProbeValues and reads its tables; a bad section is reported to messages and skipped. Each real
 * reading is offered to every virtual probe, which acts only when that probe is its source A. It
 * evaluates the formula or the weighted A-B difference, turns the current into a temperature,
 * optionally averages, and stores the result or the error under its lock.
 */
#include "vprobe/vprobes.h"

#include "platform/iniFileEx.h"
#include "vprobe/probeValues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace pyrolog::vprobe {

namespace fs = std::filesystem;
using core::TDataPointV3;

namespace {

// This is the floor for currents before and after the emissivity step; NaN is mapped to it too.
constexpr double kMinCurrent = -1.0e-10;

void clearCrossover(float& v) {
    // Zeroes the lowest bit of the float's bit pattern, which changes the value by at most one
    // unit in the last place.
    v = std::bit_cast<float>(std::bit_cast<uint32_t>(v) & ~1u);
}

double limitCurrent(double c) {
    return (std::isnan(c) || c < kMinCurrent) ? kMinCurrent : c;
}

// (temperature, current) of a reading by value selector: 0 main, 1 channel 1, 2 channel 2.
std::pair<double, double> selectValues(const TDataPointV3& r, uint8_t chan) {
    switch (chan) {
    case 1:
        return {r.TemperatureValue1, r.CurrentValue};
    case 2:
        return {r.TemperatureValue2, r.CurrentValue2};
    default:
        return {r.TemperatureValue, r.CurrentValue};
    }
}

// The match ignores case; any other text, empty included, selects the main values (0).
uint8_t selector(const std::string& text) {
    if (platform::iequals(text, "d1")) return 1;
    if (platform::iequals(text, "d2")) return 2;
    return 0;
}

std::string sectionName(uint32_t n) {
    return "vprobe" + std::to_string(n);
}

// The warning of a key whose value cannot be used, worded as for every settings file.
std::string badValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value, const std::string& used) {
    return "\"" + file + "\": [" + section + "] " + key + "=" + value + " is not a valid value; " +
           used + " is used instead.";
}

// A number of the file: "." or "," as decimal separator, as every number of the program's files.
bool fileNumber(const std::string& text, double& value) {
    return parseFormulaNumber(text, ',', value);
}

// Numbers separated by blanks, taken in pairs; junk or an odd count is refused.
std::vector<params::TLookupEntry> pairsOf(const std::string& text, const std::string& key) {
    // Each pair becomes one table row with a third field of 0, so "10 1" gives the single row (10,
    // 1, 0). A throw from here makes load drop the whole virtual probe.
    std::istringstream in(text);
    std::vector<double> numbers;
    for (std::string word; in >> word;) {
        double v = 0;
        if (!fileNumber(word, v))
            throw std::runtime_error("\"" + key + "\" holds \"" + word + "\", not a number");
        numbers.push_back(v);
    }
    if (numbers.empty() || numbers.size() % 2 != 0)
        throw std::runtime_error("\"" + key + "\" needs pairs of numbers");
    std::vector<params::TLookupEntry> rows;
    for (size_t i = 0; i < numbers.size(); i += 2)
        rows.push_back({numbers[i], numbers[i + 1], 0});
    return rows;
}

} // namespace

// ---- TVProbe ----

TVProbe::TVProbe(const TProbeValues* values, uint32_t n) : section(n), m_values(values) {
    emissivity.xtemp = true;
    i2t.xtemp = true;
    i2t.ytemp = true;
    // These placeholders stay only until load reads the section.
    a.id = "InvalidAChannel";
    b.id = "InvalidBChannel";
}

bool TVProbe::sourcesExist() const {
    // True when A was found and B is either a found probe or a constant, or when the parsed
    // formula names at least one probe.
    return (a.thread >= 0 && (b.thread >= 0 || b.constant != -1.0)) || !formulaProbes.empty();
}

void TVProbe::currentToTemperature(TDataPointV3& dp) const {
    // Example: a current of 2e-6 with an emissivity of 0.5 becomes 1e-6, which is then the I2T
    // lookup key. The emissivity table is keyed by the clamped raw current, and a temperature that
    // is NaN or below kVirtualTempFloor gives the floor.
    double current = limitCurrent(dp.CurrentValue);
    const double e = emissivity.LookUp(current);
    dp.emissivity = float(e);
    current = limitCurrent(current * e);
    dp.CurrentValue = float(current);
    const double t = i2t.LookUp(current);
    dp.TemperatureValue = (std::isnan(t) || t < kVirtualTempFloor) ? kVirtualTempFloor : float(t);
}

void TVProbe::compute(TDataPointV3& dp) const {
    // The formula path needs both a parsed tree and sources. With lossoutput the result is a
    // temperature copied into all three temperature fields, and A's currents stay; otherwise it is
    // a current sent through the tables.
    if (sourcesExist() && transaction) {
        const double v = transaction->Calculate();
        if (lossoutput) {
            float t = float(v);
            clearCrossover(t);
            dp.TemperatureValue = dp.TemperatureValue1 = dp.TemperatureValue2 = t;
            return;
        }
        dp.CurrentValue = float(v);
        currentToTemperature(dp);
        return;
    }
    double valueB = 0;
    // B contributes its factor, looked up at B's temperature of the selected channel, times its
    // current. A B probe that has not yet delivered a reading makes this reading fail instead of
    // subtracting 0.
    if (sourcesExist() && b.thread >= 0) {
        TDataPointV3 rb{};
        if (!m_values || !m_values->latest(b.thread, rb))
            throw EFormulaValueError("No reading from probe " + b.id);
        const auto [tB, iB] = selectValues(rb, bChan);
        valueB = b.factors.LookUpBounded(tB).res * iB;
    } else if (b.thread < 0 && b.constant != -1.0) {
        valueB = b.constant;
    } else {
        return; // nothing to subtract: the reading stays A's
    }
    const auto [tA, iA] = selectValues(dp, aChan);
    // Example: an A factor of 1 and current of 3e-6, with a B factor of 0.5 and current of 2e-6,
    // give 3e-6 - 1e-6 = 2e-6 as the virtual current.
    dp.CurrentValue = float(a.factors.LookUpBounded(tA).res * iA - valueB);
    currentToTemperature(dp);
}

bool TVProbe::newSample(int probe, const TDataPointV3& reading) {
    // Only source A's readings drive a computation; readings of B or of other formula operands are
    // read later from the shared values.
    if (probe < 0 || probe != a.thread) return false;
    TDataPointV3 dp = reading;
    std::string error;
    try {
        compute(dp);
        // The computed point enters the buffer before averaging, so the mean is taken over
        // computed readings, not raw ones. Only the temperature, current and ambient fields are
        // replaced by it.
        avgBuffer.AddSample(dp);
        if (average) {
            TDataPointV3 mean = dp;
            avgBuffer.Average(mean);
            dp.TemperatureValue = mean.TemperatureValue;
            dp.CurrentValue = mean.CurrentValue;
            dp.CurrentValue2 = mean.CurrentValue2;
            dp.Ambient = mean.Ambient;
            dp.Ambient2 = mean.Ambient2;
        }
        clearCrossover(dp.TemperatureValue);
        clearCrossover(dp.TemperatureValue1);
        clearCrossover(dp.TemperatureValue2);
    } catch (const std::exception& e) {
        // Only this virtual probe fails; the source's own reading goes on untouched.
        error = e.what();
    }
    // The result is published under the lock so that latest can copy it from another thread. A
    // failure keeps the previous dp, increments failures and records lastError; a success clears
    // error but leaves lastError as it was.
    std::lock_guard g(m_lock);
    m_reading.valid = error.empty();
    if (!m_reading.valid) {
        ++m_reading.failures;
        m_reading.lastError = error;
    }
    m_reading.error = std::move(error);
    if (m_reading.valid) m_reading.dp = dp;
    return m_reading.valid;
}

bool TVProbe::graphBufferForAdd(int probe, const TDataPointV3& reading, TDataPointV3& out) {
    if (!newSample(probe, reading)) return false;
    std::lock_guard g(m_lock);
    out = m_reading.dp;
    return true;
}

TVProbeReading TVProbe::latest() const {
    std::lock_guard g(m_lock);
    TVProbeReading r = m_reading;
    if (r.error.empty() && !sourcesExist())
        r.error = "The sources of this virtual probe are missing";
    return r;
}

void TVProbe::SaveSettings(platform::TIniFileEx& ini) const {
    const std::string s = sectionName(section);
    ini.WriteString(s, "Description", description);
    // The formula is saved as AuxOutput when it was read from that key or parsed as a loss output.
    const bool aux = lossoutput || auxFormula;
    // A stale key of the other kind would win over this one at the next load.
    ini.DeleteKey(s, aux ? "Output" : "AuxOutput");
    if (formulaStr.empty())
        ini.DeleteKey(s, aux ? "AuxOutput" : "Output");
    else
        ini.WriteString(s, aux ? "AuxOutput" : "Output", formulaStr);
    ini.WriteString(s, "I2TFileName", i2tFileName);
    // Without averaging 0 is written, which load reads as no averaging.
    ini.WriteInteger(s, "AvgDepth", average ? int(avgBuffer.size()) : 0);
}

// ---- TVProbeList ----

void TVProbeList::load(const std::string& fileName, const TProbeValues* values,
                       const TLoadOptions& options, std::vector<std::string>& messages) {
    // All state is reset first, so a missing or unreadable file leaves an empty list rather than
    // the previous one.
    m_probes.clear();
    m_enciphered = false;
    m_fileName = fileName;
    std::error_code ec;
    if (!fs::exists(fileName, ec)) return;

    std::string bytes;
    try {
        bytes = platform::readWholeFile(fileName, virtualProbeFile);
    } catch (const platform::WholeFileError& e) {
        messages.push_back("Cannot read the virtual probe file: " + std::string(e.what()));
        return;
    }
    // Only the first 30 bytes are examined to decide whether the file is enciphered.
    m_enciphered = params::looksEnciphered(std::string_view(bytes).substr(0, 30));
    if (m_enciphered && !options.keyError.empty()) {
        messages.push_back(options.keyError + "; the virtual probes were not loaded");
        return;
    }
    // An enciphered file is deciphered in memory only.
    if (m_enciphered) bytes = params::decipherBytes(bytes, options.key);
    platform::TIniFileEx ini(fileName, virtualProbeFile);
    ini.BeginBatch(bytes); // the one read of the file; the batch is dropped, never written back

    // A plain file without a count is treated as new: the key is written back to the file as 0 and
    // nothing loads. An enciphered file goes on to its sections.
    if (!ini.ValueExists("setup", "NumberOfVProbes") && !m_enciphered) {
        platform::TIniFileEx(fileName).WriteInteger("setup", "NumberOfVProbes", 0);
        return;
    }
    std::vector<uint32_t> present;
    for (const auto& name : ini.ReadSections()) {
        // Collects N from every section named vprobeN (any case) with 1 <= N <= INT32_MAX; names
        // such as vprobe0 or vprobeX are ignored.
        int64_t n = 0;
        if (name.size() > 6 && platform::iequals(name.substr(0, 6), "vprobe") &&
            platform::parseInt64(name.substr(6), n) && n > 0 && n <= INT32_MAX)
            present.push_back(uint32_t(n));
    }
    // A count that cannot be read gives way to the sections the file holds: they are the
    // virtual probes the user made.
    const int inFile = present.empty() ? 0 : int(*std::max_element(present.begin(), present.end()));
    int number = ini.ReadInteger("setup", "NumberOfVProbes", inFile);
    if (number < 0) {
        messages.push_back(badValue(fileName, "setup", "NumberOfVProbes", std::to_string(number),
                                    std::to_string(inFile)));
        number = inFile;
    }
    // last is the highest present section not above the count. Example: a count of 3 with sections
    // vprobe1, vprobe2 and vprobe7 gives last 2 and a shortfall message, and vprobe7 is never
    // read.
    uint32_t last = 0;
    for (const uint32_t n : present)
        if (n <= uint32_t(number)) last = std::max(last, n);
    if (number > 0 && last < uint32_t(number))
        messages.push_back(fileName + " names " + std::to_string(number) +
                           " virtual probes but holds sections for " + std::to_string(last));

    for (uint32_t n = 1; n <= last; ++n) {
        const std::string s = sectionName(n);
        const std::string who = "virtual probe " + std::to_string(n);
        // A gap, such as vprobe2 missing between sections 1 and 3, is reported and skipped; later
        // sections still load.
        if (!ini.SectionExists(s)) {
            messages.push_back("Section [" + s + "] is missing in " + fileName);
            continue;
        }
        auto vp = std::make_unique<TVProbe>(values, n);
        // Virtual probes take the palette entries after the real probes and wrap at 16: with 4
        // real probes, virtual probe 1 gets 4 and virtual probe 13 gets 0.
        vp->colorIndex = (options.probeThreadCount + int(n) - 1) % 16;
        vp->description = ini.ReadString(s, "Description", "Virtual " + std::to_string(n));
        try {
            int depth = ini.ReadInteger(s, "AvgDepth", 0);
            if (depth < 0) {
                messages.push_back(
                    badValue(fileName, s, "AvgDepth", std::to_string(depth), "0 (no averaging)"));
                depth = 0;
            }
            if (depth > 0) {
                vp->avgBuffer.SetDepth(uint32_t(depth));
                vp->average = true;
            }
            // When both keys exist AuxOutput is read second, so its text and auxFormula stand,
            // while transaction and lossoutput keep whichever parse last succeeded. A parse error
            // is only reported; the probe then falls back to the A/B keys below.
            for (const char* key : {"Output", "AuxOutput"}) {
                if (!ini.ValueExists(s, key)) continue;
                const bool aux = std::string(key) == "AuxOutput";
                vp->formulaStr = ini.ReadString(s, key, "");
                vp->auxFormula = aux;
                try {
                    std::vector<int> probes;
                    auto tree = parseFormula(vp->formulaStr, values, probes);
                    vp->transaction = std::move(tree);
                    vp->formulaProbes = std::move(probes);
                    vp->lossoutput = aux;
                } catch (const EFormulaException& e) {
                    messages.push_back(std::string(e.what()) + " (" + who + ", \"" + key + "\")");
                }
            }
            if (!vp->formulaProbes.empty()) {
                // A formula's source A is its first operand probe, so that probe's readings drive
                // the computation.
                vp->a.thread = vp->formulaProbes.front();
                vp->a.id = values->portName(vp->a.thread);
            }
            if (!vp->transaction) {
                vp->a.id = ini.ReadString(s, "AChannel", "InvalidAChannel");
                vp->b.id = ini.ReadString(s, "BChannel", "InvalidBChannel");
                vp->aChan = selector(ini.ReadString(s, "ATemp", ""));
                vp->bChan = selector(ini.ReadString(s, "BTemp", ""));
                vp->a.factors.assignRows(pairsOf(ini.ReadString(s, "AFactors", "1 1"), "AFactors"));
                vp->b.factors.assignRows(pairsOf(ini.ReadString(s, "BFactors", "1 1"), "BFactors"));
                vp->emissivity.assignRows(
                    pairsOf(ini.ReadString(s, "Emissivity", "10 1"), "Emissivity"));
                vp->a.thread = values ? values->findByPortName(vp->a.id) : -1;
                double constant = 0;
                // A BChannel that reads as a number is a constant to subtract (BChannel=0,5 gives
                // 0.5); any other text names a port.
                if (fileNumber(vp->b.id, constant)) {
                    vp->b.constant = constant;
                } else {
                    vp->b.thread = values ? values->findByPortName(vp->b.id) : -1;
                    vp->b.constant = -1.0;
                }
            }
        } catch (const std::exception& e) {
            messages.push_back("Virtual probe " + std::to_string(n) + " (" + vp->description +
                               ") in " + fileName + " was not created: " + e.what());
            continue;
        }
        vp->i2tFileName = ini.ReadString(s, "I2TFileName", "");
        try {
            if (vp->i2tFileName.empty()) throw std::runtime_error("no table file");
            fs::path table(vp->i2tFileName);
            // A relative table name is resolved against the ini file's directory, not the working
            // directory.
            if (table.is_relative()) table = fs::path(fileName).parent_path() / table;
            vp->i2t.ReadFromFile(table.string(), options.key);
            if (vp->i2t.Count() == 0) throw std::runtime_error("empty table");
            // This runs only after the I2T table is read, because the conversion uses it.
            vp->emissivity.convertToCurrent(vp->i2t);
        } catch (const std::exception&) {
            messages.push_back("Unable to read I to T table for virtual probe " +
                               std::to_string(n) + ". This virtual probe will not be created.");
            continue;
        }
        m_probes.push_back(std::move(vp));
    }
    // Keys that did not read as numbers (AvgDepth=abc, NumberOfVProbes=abc): file, key, value and
    // the default used.
    for (std::string& w : ini.takeWarnings())
        messages.push_back(std::move(w));
}

void TVProbeList::newSample(int probe, const TDataPointV3& reading) {
    for (auto& vp : m_probes)
        vp->newSample(probe, reading);
}

TVirtualProbes::TVirtualProbes(const std::vector<TProbeName>& probes, const std::string& fileName,
                               TVProbeList::TLoadOptions options,
                               std::vector<std::string>& messages) {
    // Every port is named before load so that findByPortName can resolve sources; two channels on
    // one port map to the same probe index.
    for (const auto& p : probes)
        m_probeOf.push_back(m_values.addProbe(p.portName, p.serial));
    options.probeThreadCount = int(probes.size());
    m_list.load(fileName, &m_values, options, messages);
}

int TVirtualProbes::sourceChannel(int i) const {
    const int probe = m_list.at(i).a.thread;
    if (probe < 0) return -1;
    // With two channels on one port this returns the lower channel.
    const auto it = std::find(m_probeOf.begin(), m_probeOf.end(), probe);
    return it == m_probeOf.end() ? -1 : int(it - m_probeOf.begin());
}

// ---- editing the file ----

int vprobeCount(platform::TIniFileEx& ini) {
    return std::max(0, ini.ReadInteger("setup", "NumberOfVProbes", 0));
}

uint32_t addVProbeSection(platform::TIniFileEx& ini, const std::string& description) {
    const uint32_t n = uint32_t(vprobeCount(ini)) + 1;
    // Erasing first drops any keys left from an earlier section with the same number. Example: a
    // count of 2 creates vprobe3 and sets the count to 3.
    ini.EraseSection(sectionName(n));
    ini.WriteString(sectionName(n), "Description", description);
    ini.WriteInteger("setup", "NumberOfVProbes", int(n));
    return n;
}

void deleteVProbeSection(platform::TIniFileEx& ini, uint32_t n) {
    const uint32_t count = uint32_t(vprobeCount(ini));
    if (n < 1 || n > count) return;
    ini.BeginBatch();
    ini.EraseSection(sectionName(n));
    // Each later section is copied down one number, key by key, and then erased. With a count of
    // 4, deleting 2 moves 3 to 2 and 4 to 3 and sets the count to 3. Lines without '=' are not
    // copied.
    for (uint32_t k = n + 1; k <= count; ++k) {
        for (const auto& line : ini.ReadSectionValues(sectionName(k))) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                ini.WriteString(sectionName(k - 1), line.substr(0, eq), line.substr(eq + 1));
        }
        ini.EraseSection(sectionName(k));
    }
    ini.WriteInteger("setup", "NumberOfVProbes", int(count - 1));
    ini.EndBatch();
}

} // namespace pyrolog::vprobe
