/*
 * Builds the All Probes grid from a fixed list of settings, each a caption plus one function that
 * renders the setting from a parameter record as text and one that copies it between records.
 * AllProbes keeps, for each online probe, a stored copy taken at construction and a working copy
 * that edits change. Every comparison (differs, changed, pending) compares rendered Celsius text,
 * not raw values. copyColumn and revert touch only working copies; store sends each pending
 * working copy to its probe and, only if the whole wait succeeds, makes the sent working copies
 * the new stored ones.
 */
#include "app/allProbes.h"

#include <algorithm>
#include <cstdio>

#include "data/channelNames.h"

namespace pyrolog::app {

namespace {

using params::TProbeParams;

std::string number(double v) {
    char buf[64];
    // Maps -0.0 to 0.0 so it prints as "0". %g keeps six significant digits, so 1.0000001 and 1.0
    // both read "1" and count as equal wherever rendered text is compared.
    std::snprintf(buf, sizeof buf, "%g", v == 0 ? 0.0 : v); // no "-0"
    return buf;
}

std::string degrees(double c, bool fahrenheit) {
    char buf[64];
    // Converts from Celsius when asked: 100 gives "212.0". With one decimal, values that round
    // alike compare as equal.
    std::snprintf(buf, sizeof buf, "%.1f", fahrenheit ? c * 9.0 / 5.0 + 32.0 : c);
    return buf;
}

std::string yesNo(bool v) {
    return v ? "Yes" : "No";
}

// A setting that is one field of the record.
template <class T>
ProbeSetting field(std::string caption, T TProbeParams::*member,
                   std::string (*format)(T) = nullptr) {
    ProbeSetting s;
    s.caption = std::move(caption);
    // The Fahrenheit flag is ignored because plain fields have no unit. A given format wins;
    // otherwise bools read Yes/No and any other type is converted to double.
    s.show = [member, format](const TProbeParams& p, bool) {
        if (format) return format(p.*member);
        if constexpr (std::is_same_v<T, bool>)
            return yesNo(p.*member);
        else
            return number(double(p.*member));
    };
    // The member pointer limits the copy to exactly this one field.
    s.copy = [member](TProbeParams& to, const TProbeParams& from) { to.*member = from.*member; };
    return s;
}

ProbeSetting temperature(std::string caption, double TProbeParams::*member) {
    ProbeSetting s;
    s.caption = std::move(caption);
    s.show = [member](const TProbeParams& p, bool f) { return degrees(p.*member, f); };
    s.copy = [member](TProbeParams& to, const TProbeParams& from) { to.*member = from.*member; };
    return s;
}

} // namespace

const std::vector<ProbeSetting>& allProbesSettings() {
    // Built once, on the first call. Row numbers used by AllProbes are positions in this vector,
    // so reordering it changes what every row index means.
    static const std::vector<ProbeSetting> settings = [] {
        std::vector<ProbeSetting> v;
        ProbeSetting rate;
        rate.caption = "Rate (Hz)";
        // Rate has no field here: it is read through UserRate and written through SetUserRate, so
        // a copy goes through the setter.
        rate.show = [](const TProbeParams& p, bool) { return number(p.UserRate()); };
        rate.copy = [](TProbeParams& to, const TProbeParams& from) {
            to.SetUserRate(from.UserRate());
        };
        v.push_back(rate);
        v.push_back(field("Transmission Factor", &TProbeParams::Fradiance));
        v.push_back(field("Calibration Factor", &TProbeParams::FcalFactor));
        v.push_back(field("Current Offset", &TProbeParams::FcurrentOffset));
        v.push_back(field("Current Threshold", &TProbeParams::FcurrentThreshold));
        v.push_back(field("Emissivity Enabled", &TProbeParams::FenableEmissivity));
        v.push_back(field("Send Temperature", &TProbeParams::FsendTemp));
        v.push_back(field("Send Current", &TProbeParams::FsendCurrent));
        v.push_back(field("Send Ambient", &TProbeParams::FsendAmbient));
        v.push_back(field("Averaging Bandwidth", &TProbeParams::FAvgBandwidth));
        v.push_back(field("Peak Mode", &TProbeParams::FPeakMode));
        v.push_back(temperature("Peak Trigger", &TProbeParams::FPeakTriggerTemp1));
        v.push_back(field("Ignore data points before", &TProbeParams::FPeakIgnorePoints));
        v.push_back(field("Ignore data points after", &TProbeParams::FPeakIgnorePoints2));
        v.push_back(field("Variance Mode", &TProbeParams::FVarMode));
        v.push_back(field("Calculate Stats Over ...", &TProbeParams::FVarNPoints));
        v.push_back(field("Analog Output", &TProbeParams::FanalogMode));
        v.push_back(field("Analog Current Output", &TProbeParams::FanalogCurrent));
        v.push_back(temperature("Crossover Temperature", &TProbeParams::FCrossTemp));
        return v;
    }();
    return settings;
}

std::string allProbesRefusal(const std::vector<acquisition::ProbeRef>& probes) {
    // An empty string means the window may open. It is returned as soon as one probe is online.
    if (probes.empty()) return "Unable to edit probe settings.  There are no probes present.";
    for (const acquisition::ProbeRef& p : probes)
        if (p.online()) return {};
    return "Unable to edit probe settings.  There are no probes currently online.";
}

struct AllProbes::TColumn {
    acquisition::ProbeRef probe;
    std::string name;
    std::unique_ptr<TProbeParams> stored, work;
};

AllProbes::AllProbes(const std::vector<acquisition::ProbeRef>& probes) {
    std::vector<data::ChannelIdentity> ids;
    for (const acquisition::ProbeRef& ref : probes) {
        // A running probe's record changes only through a store, which runs on request: the
        // copy taken here is consistent.
        const auto probe = ref.snapshot();
        // Offline or vanished probes get no column, so column indices need not match positions in
        // the probe list.
        if (!probe || !probe->online()) continue;
        auto c = std::make_unique<TColumn>(TColumn{ref, {}, {}, {}});
        // Prefers the serial number and falls back to the display name when the serial is empty.
        c->name = probe->serial.empty() ? probe->displayName : probe->serial;
        ids.push_back({c->name, probe->link});
        // stored and work are separate copies, so edits never touch the probe's own record, and
        // revert can restore from stored.
        c->stored = std::make_unique<TProbeParams>("all probes, " + probe->portName);
        c->stored->Assign(*probe->params);
        c->work = std::make_unique<TProbeParams>("all probes edit, " + probe->portName);
        c->work->Assign(*c->stored);
        m_columns.push_back(std::move(c));
    }
    // Probes with the same serial number are told apart by their links.
    const std::vector<std::string> names = data::distinctChannelNames(ids);
    // ids was filled in the same order as m_columns, so names[i] belongs to column i.
    for (size_t i = 0; i < m_columns.size(); ++i)
        m_columns[i]->name = names[i];
}

AllProbes::~AllProbes() = default;

const std::string& AllProbes::header(int col) const {
    // at() throws std::out_of_range for a column outside 0..columns()-1.
    return m_columns.at(size_t(col))->name;
}

std::string AllProbes::cell(int row, int col, bool fahrenheit) const {
    return allProbesSettings().at(size_t(row)).show(*m_columns.at(size_t(col))->work, fahrenheit);
}

bool AllProbes::differs(int row) const {
    // Compares every column with column 0, so zero or one column always gives false.
    for (int c = 1; c < columns(); ++c)
        if (cell(row, c, false) != cell(row, 0, false)) return true;
    return false;
}

bool AllProbes::changed(int row, int col) const {
    const ProbeSetting& s = allProbesSettings().at(size_t(row));
    const TColumn& c = *m_columns.at(size_t(col));
    // Text comparison: a change below the printed precision does not count as pending.
    return s.show(*c.work, false) != s.show(*c.stored, false);
}

bool AllProbes::pending(int col) const {
    for (int r = 0; r < rows(); ++r)
        if (changed(r, col)) return true;
    return false;
}

bool AllProbes::anyPending() const {
    for (int c = 0; c < columns(); ++c)
        if (pending(c)) return true;
    return false;
}

void AllProbes::copyColumn(int from, const std::vector<int>& settingRows,
                           const std::vector<int>& to) {
    const TProbeParams& src = *m_columns.at(size_t(from))->work;
    for (int col : to) {
        // Silently skips the source column and out-of-range targets, but a bad setting row throws
        // from at().
        if (col == from || col < 0 || col >= columns()) continue;
        for (int r : settingRows)
            allProbesSettings().at(size_t(r)).copy(*m_columns[size_t(col)]->work, src);
    }
}

void AllProbes::revert() {
    for (auto& c : m_columns)
        c->work->Assign(*c->stored);
}

bool AllProbes::probesPresent() const {
    // An empty grid counts as present, and only the first column's probe is checked.
    return m_columns.empty() || m_columns.front()->probe.present();
}

OperationResult AllProbes::store(TProbeOperationStatus& ops, bool eeprom) {
    // Must be initialised before any SaveMulti or ApplyMulti is queued.
    ops.initMultiprobeOperation();
    std::vector<TColumn*> sent;
    for (int col = 0; col < columns(); ++col) {
        TColumn& c = *m_columns[size_t(col)];
        probe::TProbeCommBase* t = c.probe.operationTarget();
        // Only columns with a reachable, online probe and at least one changed row are sent.
        if (!t || !c.probe.online() || !pending(col)) continue;
        if (eeprom)
            ops.SaveMulti(*t, *c.work);
        else
            ops.ApplyMulti(*t, *c.work);
        sent.push_back(&c);
    }
    // If the combined result fails, no stored copy is updated, so every sent column stays pending
    // and a retry sends all of them again.
    OperationResult result = ops.WaitMultipleComplete();
    if (result.ok())
        for (TColumn* c : sent)
            c->stored->Assign(*c->work);
    return result;
}

} // namespace pyrolog::app
