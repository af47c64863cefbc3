/*
 * Keeps the list of multiplexers offered on the setup dialog's multiplexer page and turns the
 * user's choice into configuration. Discovery announcements arrive singly or in batches through
 * onAnnouncements, which reads [DefaultMuxes] and [MuxNames] once, refreshes or inserts each entry
 * through addEthernetMux, lays the automatic ticks anew and then calls changed so the dialog
 * redraws. timerTick later drops network entries by the tick clock given to the constructor. The
 * entry list, the page and the flags use_mux, autoSelect, autoMux and ports_clicked are shared
 * between these handlers and the user's actions, and acceptMux finally copies the ticked entries
 * into selected_muxes and [DefaultMuxes].
 */
#include "app/muxSetup.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <algorithm>
#include <cctype>

#include "core/exUtils.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "platform/tick.h"

namespace pyrolog::app {

namespace {
// Network entries not heard for longer than this many ticks are dropped by timerTick; the USB
// entry never expires.
constexpr uint32_t kExpireMs = 6000;
// The USB multiplexer has no MAC, so its address is stored in [DefaultMuxes] under this fixed key.
constexpr const char* kUsbKey = "USB Mux";
} // namespace

std::string TMuxID::MuxString() const {
    if (flavor == core::muxUSB) return "USB";
    if (!name.empty()) return name;
    return mac + " at " + ip;
}

// An empty tick function falls back to platform::GetTickCount, so timestamps and expiry always
// compare values from one clock.
MuxSetup::MuxSetup(core::TConfig& cfg, std::function<uint32_t()> tick)
    : m_cfg(cfg), m_tick(tick ? std::move(tick) : [] { return platform::GetTickCount(); }) {}

void MuxSetup::changed() {
    if (onChanged) onChanged();
}

// upper_bound keeps the list ordered by text and places a new entry after any with equal text, so
// equal texts keep their arrival order.
void MuxSetup::insertSorted(TEntry e) {
    const auto at =
        std::upper_bound(m_entries.begin(), m_entries.end(), e.text,
                         [](const std::string& t, const TEntry& x) { return t < x.text; });
    m_entries.insert(at, std::move(e));
}

namespace {

// The unsigned char cast keeps toupper defined for bytes above 127.
std::string upperAscii(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips only spaces and tabs; a blank string gives "".
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "key=value" lines of a section as (upper-case key, value), the first of each key.
std::map<std::string, std::string> sectionPairs(core::TConfig& cfg, const std::string& section) {
    std::map<std::string, std::string> out;
    for (const std::string& line : cfg.ReadSectionValues(section)) {
        const size_t eq = line.find('=');
        // A line holding '=' is never empty, so line[0] exists here; when a key repeats, emplace
        // keeps the first value.
        if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
        out.emplace(upperAscii(trimmed(line.substr(0, eq))), trimmed(line.substr(eq + 1)));
    }
    return out;
}

} // namespace

// Both sets are keyed in upper case, so the MAC matches whatever its case.
bool MuxSetup::KnownMuxes::knows(const std::string& mac) const {
    const std::string key = upperAscii(mac);
    return defaults.count(key) || names.count(key);
}

// Only the keys of [DefaultMuxes] are kept here, not their stored addresses; the "default" key of
// [MuxNames], matched as DEFAULT after uppercasing, gives defaultMac.
MuxSetup::KnownMuxes MuxSetup::knownMuxes() const {
    KnownMuxes k;
    for (const auto& [key, value] : sectionPairs(m_cfg, "DefaultMuxes"))
        k.defaults.insert(key);
    k.names = sectionPairs(m_cfg, "MuxNames");
    if (const auto it = k.names.find("DEFAULT"); it != k.names.end()) k.defaultMac = it->second;
    return k;
}

// A missing text becomes a batch holding only the malformed flag, which still sets use_mux.
void MuxSetup::onAnnouncement(const std::optional<std::string>& text, const std::string& ip) {
    mux::TAnnouncementBatch::TBatch batch;
    if (text)
        batch.heard.emplace_back(*text, ip);
    else
        batch.malformed = true;
    onAnnouncements(batch);
}

void MuxSetup::AddEthernetMux(const std::string& text, const std::string& ip) {
    onAnnouncement(text, ip);
}

// During shutdown nothing happens; a batch with only malformed datagrams sets use_mux but leaves
// the list and page alone.
void MuxSetup::onAnnouncements(const mux::TAnnouncementBatch::TBatch& batch) {
    if (core::globals().shuttingDown) return;
    if (batch.heard.empty() && !batch.malformed) return;
    use_mux = true;
    if (batch.heard.empty()) return;
    const KnownMuxes known = knownMuxes();
    bool tickAll = false, listed = false;
    for (const auto& [text, ip] : batch.heard)
        listed = addEthernetMux(text, ip, known, tickAll) || listed;
    if (!listed) return; // only multiplexers beyond the list's bound
    // Step 3 once for the batch: the automatic ticks depend only on the list and the settings.
    if (tickAll && autoSelect && m_entries.size() > 1) {
        for (auto& e : m_entries) {
            if (e.id.flavor == core::muxUSB) continue; // no MAC to match
            e.checked =
                known.defaults.count(upperAscii(e.id.mac)) ? true : e.id.mac == known.defaultMac;
        }
    }
    // Step 4.
    if (!ports_clicked) m_page = SetupPage::Mux;
    changed();
}

bool MuxSetup::addEthernetMux(const std::string& text, const std::string& ip,
                              const KnownMuxes& known, bool& tickAll) {
    // An 18-character text is a 17-character MAC plus a flavour letter: 'i' industrial, 'a' the
    // flavour connectionList gives 10 ports. Any other length is taken whole as an Ethernet MAC.
    core::TMuxFlavor flavor = core::muxEther;
    std::string mac = text;
    if (text.size() == 18) {
        const char letter = text.back();
        flavor = letter == 'i'   ? core::muxIndustrial
                 : letter == 'a' ? core::muxVelmark
                                 : core::muxEther;
        mac = text.substr(0, 17);
    }
    // A known MAC only has its ip, timestamp and text refreshed, so it keeps its tick, name and
    // place; the list is not re-sorted even when the text changes.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const TEntry& e) {
        return e.id.flavor != core::muxUSB && e.id.mac == mac;
    });
    if (it != m_entries.end()) {
        it->id.ip = ip;
        it->id.timestamp = m_tick();
        it->text = it->id.MuxString();
    } else {
        // Counts network entries only; past kMaxListed a MAC named in the configuration is still
        // added, so the list can grow beyond the bound.
        const size_t listed =
            size_t(std::count_if(m_entries.begin(), m_entries.end(),
                                 [](const TEntry& e) { return e.id.flavor != core::muxUSB; }));
        if (listed >= kMaxListed && !known.knows(mac)) {
            if (!m_floodLogged)
                core::logEvent("More than " + std::to_string(kMaxListed) +
                               " multiplexers announce themselves; " + mac + " at " + ip +
                               " and later ones are not listed");
            // timerTick clears this once the list has room again, so one overflow is logged per
            // flood.
            m_floodLogged = true;
            return false;
        }
        TEntry e;
        const auto name = known.names.find(upperAscii(mac));
        e.id = {ip, mac, name == known.names.end() ? std::string() : name->second, m_tick(),
                flavor};
        e.text = e.id.MuxString();
        insertSorted(std::move(e));
    }
    // A lone entry is ticked at once; with more, tickAll asks onAnnouncements to lay the automatic
    // ticks, also after a mere refresh.
    if (m_entries.size() == 1)
        m_entries.front().checked = true;
    else
        tickAll = true;
    return true;
}

// At most one USB entry is kept: a second call is ignored, and its address is not updated.
void MuxSetup::AddUSBMux(const std::string& usbAddress) {
    if (std::any_of(m_entries.begin(), m_entries.end(),
                    [](const TEntry& e) { return e.id.flavor == core::muxUSB; }))
        return;
    TEntry e;
    e.id = {usbAddress, "", "USB", m_tick(), core::muxUSB};
    e.text = "USB Mux";
    insertSorted(std::move(e));
    m_page = SetupPage::Mux;
    changed();
}

void MuxSetup::removeUsbMuxes() {
    std::erase_if(m_entries, [](const TEntry& e) { return e.id.flavor == core::muxUSB; });
    changed();
}

// Unsigned subtraction stays right across the counter's wraparound: a timestamp of 0xFFFFFF00 and
// now = 100 give an age of 356.
void MuxSetup::timerTick() {
    const uint32_t now = m_tick();
    const size_t before = m_entries.size();
    std::erase_if(m_entries, [now](const TEntry& e) {
        return e.id.flavor != core::muxUSB && now - e.id.timestamp > kExpireMs;
    });
    // Only a list that had entries and became empty turns to the serial page and sets autoMux
    // again.
    if (m_entries.empty() && before > 0) {
        m_page = SetupPage::Serial;
        autoMux = true;
    }
    // Once the list is below kMaxListed entries, the next overflow is logged again.
    if (m_entries.size() < kMaxListed) m_floodLogged = false;
    // The dialog is redrawn only when something was dropped.
    if (m_entries.size() != before) changed();
}

// use_mux off overrides the list and shows the serial page; resetting ports_clicked lets
// announcements switch the page again.
void MuxSetup::onShow() {
    m_page = m_entries.empty() ? SetupPage::Serial : SetupPage::Mux;
    if (!use_mux) {
        m_page = SetupPage::Serial;
        autoMux = true;
    }
    ports_clicked = false;
    changed();
}

void MuxSetup::choosePage(SetupPage page) {
    // An explicit choice stops onAnnouncements from moving to the multiplexer page until the next
    // onShow.
    ports_clicked = true;
    m_page = page;
    changed();
}

// Out-of-range indices are ignored, and no changed() call follows.
void MuxSetup::setChecked(size_t index, bool checked) {
    if (index < m_entries.size()) m_entries[index].checked = checked;
}

// Index 0 or past the end returns the index unchanged; moveUp(3) swaps entries 3 and 2 and returns
// 2.
size_t MuxSetup::moveUp(size_t index) {
    if (index == 0 || index >= m_entries.size()) return index;
    std::swap(m_entries[index], m_entries[index - 1]);
    changed();
    return index - 1;
}

size_t MuxSetup::moveDown(size_t index) {
    // index + 1 >= size covers both the last entry and anything past the end.
    if (index + 1 >= m_entries.size()) return index;
    std::swap(m_entries[index], m_entries[index + 1]);
    changed();
    return index + 1;
}

// USB entries cannot be renamed. The name is written under the MAC as it stands, and since keys
// are uppercased on reading, it matches whatever the case.
void MuxSetup::setName(size_t index, const std::string& name) {
    if (index >= m_entries.size() || m_entries[index].id.flavor == core::muxUSB) return;
    TEntry& e = m_entries[index];
    e.id.name = name;
    e.text = e.id.MuxString();
    m_cfg.writeString("MuxNames", e.id.mac, name);
    changed();
}

// A typed address takes precedence over the ticked entries: it becomes the only choice, with a
// fixed MAC and the name "Manual", and the configuration is left as it was.
std::string MuxSetup::acceptMux(const std::string& typedAddress) {
    std::vector<TMuxID> chosen;
    if (!typedAddress.empty()) {
        m_page = SetupPage::Mux;
        chosen.push_back({typedAddress, "00:00:00:00:00:00", "Manual", m_tick(), core::muxEther});
    } else {
        for (const auto& e : m_entries)
            if (e.checked) chosen.push_back(e.id);
        // With nothing ticked, no state is changed and the message is returned.
        if (chosen.empty()) return "Please select a Mux.";
    }
    use_mux = true;
    selected_muxes = std::move(chosen);
    core::globals().muxMode = true;
    if (typedAddress.empty()) {
        // Old defaults and the "default" name are cleared first, so [DefaultMuxes] ends up holding
        // exactly this choice.
        m_cfg.EraseSection("DefaultMuxes");
        m_cfg.DeleteKey("MuxNames", "default");
        // Each with its address, which the next start connects to: an entry without one would
        // connect nothing and ask nothing.
        for (const auto& e : m_entries)
            if (e.checked)
                m_cfg.writeString("DefaultMuxes", e.id.flavor == core::muxUSB ? kUsbKey : e.id.mac,
                                  e.id.ip);
    }
    return {};
}

std::vector<mux::TSocketInfo> connectionList(const std::vector<TMuxID>& selected, bool port1Only) {
    std::vector<mux::TSocketInfo> list;
    for (const auto& m : selected)
        list.push_back({m.ip, port1Only ? 1 : m.flavor == core::muxVelmark ? 10 : 8, m.flavor});
    return list;
}

// An address counts as local when, for some interface, the address masked with that interface's
// netmask equals the interface's own masked address.
std::string unconnectedMuxReport(const std::vector<std::string>& addrs,
                                 const InterfaceList& interfaces) {
    std::string lines;
    bool anyStar = false;
    for (const auto& a : addrs) {
        const QHostAddress addr(QString::fromStdString(a));
        bool local = false;
        for (const auto& [ip, mask] : interfaces) {
            const quint32 m = QHostAddress(QString::fromStdString(mask)).toIPv4Address();
            local = local || (addr.toIPv4Address() & m) ==
                                 (QHostAddress(QString::fromStdString(ip)).toIPv4Address() & m);
        }
        // Each line ends in "\n\r", matching the rest of the message.
        lines += a + (local ? "" : " *") + "\n\r";
        anyStar = anyStar || !local;
    }
    std::string text =
        "Pyrolog could not connect to mux(es) at the following address(es):\n\r\n\r" + lines +
        "\n\rPlease contact Halvorn or your network administrator for assistance.";
    if (anyStar)
        text += "\n\r\n\rAddresses marked with an asterisk (*) are not on the same subnet as this "
                "computer.";
    return text;
}

// Collects the IPv4 entries of every interface the system reports, with no filtering of
// interfaces.
InterfaceList localInterfaces() {
    InterfaceList out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                out.emplace_back(e.ip().toString().toStdString(),
                                 e.netmask().toString().toStdString());
    return out;
}

} // namespace pyrolog::app
