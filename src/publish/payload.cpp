/*
 * Builds the JSON text of the published messages by appending to std::string, with no JSON
 * library. appendJsonString, appendJsonNumber and appendJsonInteger are the pieces, and the
 * payload functions put objects together from them. Each object opens with one member written
 * directly (probe or state); the later members come through key(), which starts with a comma.
 * Numbers go through std::to_chars, and a non-finite value becomes null.
 */
#include "publish/payload.h"

#include <charconv>
#include <cmath>

namespace pyrolog::publish {

// Any state other than running and saving gives "idle".
const char* runStateText(RunState state) {
    switch (state) {
    case RunState::running:
        return "running";
    case RunState::saving:
        return "saving";
    default:
        return "idle";
    }
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // The unsigned cast keeps bytes of 0x80 and above, which are negative where char is
            // signed, out of the escape branch, so UTF-8 text passes through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

namespace {

// Without a format, std::to_chars writes the shortest text that reads back to the same value. If
// it fails, `end` is replaced by `text` and nothing is appended.
template <typename T> void appendNumber(std::string& out, T value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    // std::to_chars ignores the locale: a German computer writes "." as well.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

// The leading comma means a key can only follow another member.
void key(std::string& out, const char* name) {
    out += ",\"";
    out += name;
    out += "\":";
}

void field(std::string& out, const char* name, float value) {
    key(out, name);
    appendNumber(out, value);
}

void field(std::string& out, const char* name, const std::string& value) {
    key(out, name);
    appendJsonString(out, value);
}

} // namespace

void appendJsonNumber(std::string& out, double value) {
    appendNumber(out, value);
}

void appendJsonNumber(std::string& out, float value) {
    appendNumber(out, value);
}

void appendJsonInteger(std::string& out, int64_t value) {
    // 24 characters hold any int64_t, whose longest form, with a sign, is 20 characters.
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void appendReadingsPayload(std::string& out, const ProbeInfo& probe,
                           std::span<const TimedReading> readings) {
    using params::dtAmb, params::dtCurrent, params::dtCurrent2, params::dtTemp, params::dtTemp1,
        params::dtTemp2;
    // Each field is written only when its flag is in the probe's field set; the mode flags below
    // decide how temperature1/2 and current/current2 are read.
    const params::TDataFieldSet f = probe.fields;
    out += "{\"probe\":";
    appendJsonString(out, probe.serial);
    field(out, "link", probe.link);
    out += ",\"unit\":\"C\",\"readings\":[";
    bool first = true;
    for (const TimedReading& tr : readings) {
        const core::TDataPointV3& r = tr.reading;
        out += first ? "{\"t\":" : ",{\"t\":";
        first = false;
        appendJsonInteger(out, tr.t);
        if (f.contains(dtTemp)) field(out, "temperature", r.TemperatureValue);
        if (probe.varMode) {
            // The mean and variance of a group come with the reading that ends it.
            if (r.TemperatureValue1 != 0) {
                field(out, "mean", r.TemperatureValue1);
                field(out, "variance", r.TemperatureValue2);
            }
        } else {
            if (f.contains(dtTemp1)) field(out, "temperature1", r.TemperatureValue1);
            if (f.contains(dtTemp2)) field(out, "temperature2", r.TemperatureValue2);
        }
        if (probe.peakMode) {
            // In peak mode, CurrentValue2 holds the peak unless it equals noPeakMarker, and the
            // count is taken from the current value by intInCurrentValue.
            if (r.CurrentValue2 != core::noPeakMarker) field(out, "peak", r.CurrentValue2);
            key(out, "count");
            appendJsonInteger(out, core::intInCurrentValue(r));
        } else {
            if (f.contains(dtCurrent)) field(out, "current", r.CurrentValue);
            if (f.contains(dtCurrent2)) field(out, "current2", r.CurrentValue2);
            if (core::crossoverMarker(r)) out += ",\"crossover\":true";
        }
        if (f.contains(dtAmb)) {
            // The dtAmb flag alone decides on both ambient values.
            field(out, "ambient", r.Ambient);
            field(out, "ambient2", r.Ambient2);
        }
        // Emissivity is written for every reading, whatever the field set.
        field(out, "emissivity", r.emissivity);
        out += '}';
    }
    out += "]}";
}

std::string statisticsPayload(const ProbeInfo& probe, const ReadingStatistics& s) {
    std::string out = "{\"probe\":";
    appendJsonString(out, probe.serial);
    field(out, "link", probe.link);
    out += ",\"unit\":\"C\",\"t\":";
    appendJsonInteger(out, s.t);
    out += ",\"count\":";
    appendJsonInteger(out, int64_t(s.count));
    // With a count of 0, only t and count are written. Otherwise the mean is sum over count: for
    // example, a sum of 3000 over 4 readings gives 750.
    if (s.count > 0) {
        out += ",\"min\":";
        appendJsonNumber(out, s.min);
        out += ",\"max\":";
        appendJsonNumber(out, s.max);
        out += ",\"mean\":";
        appendJsonNumber(out, s.sum / double(s.count));
        out += ",\"last\":";
        appendJsonNumber(out, s.last);
    }
    return out + "}";
}

std::string probeStatusPayload(const ProbeInfo& p) {
    using namespace params;
    std::string out = "{\"probe\":";
    appendJsonString(out, p.serial);
    field(out, "link", p.link);
    field(out, "name", p.name);
    field(out, "model", p.model);
    if (!p.interfaceDevice.empty()) field(out, "interface", p.interfaceDevice);
    out += p.dualWavelength ? ",\"dualWavelength\":true" : ",\"dualWavelength\":false";
    field(out, "state", p.state);
    out += p.online ? ",\"online\":true" : ",\"online\":false";
    out += ",\"rate\":";
    appendJsonNumber(out, p.rate);
    // Peak mode wins over variance mode when both flags are set.
    field(out, "mode", std::string(p.peakMode ? "peak" : p.varMode ? "variance" : "normal"));
    out += ",\"fields\":[";
    bool first = true;
    // The field names come out in this table's order, whatever the order of the flags in the set.
    const std::pair<TDataFields, const char*> names[] = {
        {dtTemp, "temperature"}, {dtTemp1, "temperature1"}, {dtTemp2, "temperature2"},
        {dtCurrent, "current"},  {dtCurrent2, "current2"},  {dtAmb, "ambient"}};
    for (const auto& [f, name] : names) {
        if (!p.fields.contains(f)) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, name);
    }
    out += "]";
    if (p.isVirtual) out += ",\"virtual\":true";
    return out + "}";
}

std::string stationStatusPayload(const StationStatus& s) {
    // The state is always written first, so the fields after it can use key()'s leading comma.
    std::string out = s.online ? "{\"state\":\"online\"" : "{\"state\":\"offline\"";
    if (!s.host.empty()) field(out, "host", s.host);
    if (!s.version.empty()) field(out, "version", s.version);
    out += ",\"buffered\":";
    appendJsonInteger(out, int64_t(s.buffered));
    out += ",\"dropped\":";
    appendJsonInteger(out, int64_t(s.dropped));
    out += s.remoteControl ? ",\"remoteControl\":true}" : ",\"remoteControl\":false}";
    return out;
}

std::string runPayload(RunState state, int64_t startMs) {
    std::string out = "{\"state\":";
    appendJsonString(out, runStateText(state));
    // A start of 0 or less is left out, so the message has only the state.
    if (startMs > 0) {
        out += ",\"start\":";
        appendJsonInteger(out, startMs);
    }
    return out + "}";
}

} // namespace pyrolog::publish
