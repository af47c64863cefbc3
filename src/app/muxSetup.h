#pragma once
// The multiplexer page of the port setup: the multiplexers heard by discovery, the local USB
// multiplexer, the user's names and order, and the choice stored in [DefaultMuxes] on OK. No
// widgets here: the dialog shows `entries()` and the page this logic chooses.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/globals.h"
#include "mux/muxDiscovery.h"

namespace pyrolog::core {
class TConfig;
}
namespace pyrolog::mux {
struct TSocketInfo;
}

namespace pyrolog::app {

// One known multiplexer.
struct TMuxID {
    std::string ip;
    std::string mac; // "00-50-C2-12-34-56"
    std::string name;
    uint32_t timestamp = 0; // tick of the last announcement
    core::TMuxFlavor flavor = core::muxEther;
    // "USB"; else the name; else "<mac> at <ip>".
    std::string MuxString() const;
};

enum class SetupPage { Mux, Serial };

class MuxSetup {
public:
    struct TEntry {
        TMuxID id;
        std::string text;
        bool checked = false;
    };

    explicit MuxSetup(core::TConfig& cfg, std::function<uint32_t()> tick = {});

    // At most this many network multiplexers are listed; beyond it only those the configuration
    // names ([DefaultMuxes], [MuxNames]) are added, so a flood of announcements cannot bury them.
    static constexpr size_t kMaxListed = 64;

    // A discovery datagram's text (see mux::discoveryText) from `ip`; none when malformed.
    void onAnnouncement(const std::optional<std::string>& text, const std::string& ip);
    // The announcements heard since the last batch, in one go: the configuration is read once
    // and the list redrawn once.
    void onAnnouncements(const mux::TAnnouncementBatch::TBatch& batch);
    void AddEthernetMux(const std::string& text, const std::string& ip);
    // The local USB multiplexer server answered / did not.
    void AddUSBMux(const std::string& usbAddress);
    void removeUsbMuxes();
    // Every second: drops network entries not heard for more than 6 s; an emptied list turns to
    // the serial page.
    void timerTick();
    // Showing the dialog: the page follows the list and the last result.
    void onShow();
    // The user chose a page / clicked the multiplexer list.
    void choosePage(SetupPage page);
    void listClicked() { autoSelect = false; }
    void setChecked(size_t index, bool checked);
    // Moves an entry one place; returns its new index.
    size_t moveUp(size_t index);
    size_t moveDown(size_t index);
    // "Device name...": the entry's name and text, and [MuxNames] MAC = name.
    void setName(size_t index, const std::string& name);

    // OK on the multiplexer page (or with an address typed): "" when accepted, else the message
    // for the user. On success `selected_muxes`, `use_mux`, muxMode and the configuration are set.
    std::string acceptMux(const std::string& typedAddress);

    const std::vector<TEntry>& entries() const { return m_entries; }
    SetupPage page() const { return m_page; }

    bool use_mux = false;
    bool autoSelect = true;
    bool autoMux = true;
    bool ports_clicked = false;
    std::vector<TMuxID> selected_muxes;
    // Told when the list or the page changed, to redraw.
    std::function<void()> onChanged;

private:
    // [DefaultMuxes] and [MuxNames] as they stand, read once per batch of announcements.
    struct KnownMuxes {
        std::set<std::string> defaults; // upper-case keys
        std::map<std::string, std::string> names;
        std::string defaultMac;
        bool knows(const std::string& mac) const;
    };
    KnownMuxes knownMuxes() const;
    // Steps 1 and 2 of an announcement; true when the list changed. `tickAll` is set when the
    // automatic ticks are to be laid anew.
    bool addEthernetMux(const std::string& text, const std::string& ip, const KnownMuxes& known,
                        bool& tickAll);
    void insertSorted(TEntry e);
    void changed();

    core::TConfig& m_cfg;
    std::function<uint32_t()> m_tick;
    std::vector<TEntry> m_entries;
    SetupPage m_page = SetupPage::Serial;
    bool m_floodLogged = false; // the list was full; said once until it has room again
};

// The connection list for the multiplexer set: in the dialog's order; 1 channel each with "Port 1
// only", else 10 for the 10-port kind, else 8.
std::vector<mux::TSocketInfo> connectionList(const std::vector<TMuxID>& selected, bool port1Only);

// The report of multiplexers that did not connect; an address on none of this computer's subnets
// is marked with " *". Interfaces as (address, netmask) pairs of dotted IPv4 text.
using InterfaceList = std::vector<std::pair<std::string, std::string>>;
std::string unconnectedMuxReport(const std::vector<std::string>& addrs,
                                 const InterfaceList& interfaces);
InterfaceList localInterfaces();

} // namespace pyrolog::app
