/*
 * Runs the identify exchange on a port held without a probe thread. A parser is fed with whatever
 * the Receive function returns, and each wait polls the parser's events between receives.
 * identify() escalates over its attempts, identifyMonitor() jumps a running application to its
 * boot monitor and asks again, and startApplication() forces the parser into application state and
 * waits for the first packet. The parser is reset before each identify request, each jump and each
 * start, so a reply left from an earlier exchange cannot end the wait.
 */
#include "probe/linkIdentifier.h"

#include <cstdio>

#include "probe/ProbeCommConstants.h"
#include "probe/prbCommBase.h"

namespace pyrolog::probe {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The parsers want an owner for the repeat marker, which only matters to a reading decoder.
struct NoReadings : TPacketHandlerOwner {
    // With no active repeat marker, the parser's repeatMarker() never goes on to deliverReading.
    bool repeatMarkerActive() const override { return false; }
    void deliverReading() override {}
};

} // namespace

std::string LinkIdentity::monitorVersion() const {
    char text[8];
    // The version byte is printed as its high and low nibble in hex: 0x23 gives "2.3" and 0x91
    // gives "9.1". The longest result, "F.F", fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "%X.%X", monitorByte >> 4, monitorByte & 15);
    return text;
}

// The parser gets no receiver callbacks, so each result is read from the parser's monitor state
// and events under its lock.
LinkIdentifier::LinkIdentifier(TCommDrv& port, Receive receive, bool serial)
    : m_port(port), m_receive(std::move(receive)), m_serial(serial),
      m_owner(std::make_unique<NoReadings>()),
      m_parser(std::make_unique<TPacketHandler>(m_owner.get(), nullptr, nullptr, nullptr)) {}

LinkIdentifier::~LinkIdentifier() = default;

void LinkIdentifier::send(char command) {
    m_port.start(command);
    m_port.finish();
}

// done() is checked before the deadline, so a condition that is already met returns true even when
// no time is left. The time left is rounded up to whole milliseconds so that a fraction still
// leads to a receive: 0.3 ms left becomes 1 ms.
bool LinkIdentifier::await(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const auto bytes = m_receive(left);
        if (!bytes.empty()) m_parser->ParseBytes(bytes.data(), bytes.size());
    }
}

void LinkIdentifier::pause(std::chrono::milliseconds ms) {
    // A pause still parses whatever arrives, so a reply that comes during it sets its event and is
    // found by the next wait.
    await(ms, [] { return false; });
}

bool LinkIdentifier::ack(std::chrono::milliseconds timeout) {
    bool acked = false;
    await(timeout, [&] {
        // Wait(0) polls without blocking. The header is read under the parser's lock, which
        // ParseBytes and reset also take.
        if (!m_parser->monEvent->Wait(0)) return false;
        auto g = m_parser->lock();
        acked = m_parser->mon->packetHeader == ACK;
        // Only a NAK also ends the wait, with false; any other monitor packet keeps it waiting.
        return acked || m_parser->mon->packetHeader == NAK;
    });
    return acked;
}

void LinkIdentifier::recoverFromModbus() {
    // A link that is not a serial port has no speed to scan, so a single exit frame is sent as it
    // stands.
    if (!m_serial) {
        m_parser->reset();
        m_port.startMonitorModbus();
        pause(10ms);
        return;
    }
    // A probe in MODBUS mode listens at its MODBUS speed only.
    pause(100ms);
    // Rates are tried in table order, reconnecting at each one and clearing the parser before the
    // exit frame. The scan stops at the first rate that gets an ACK; if none does, the port is
    // left at the last rate.
    for (uint32_t rate : BaudScanRates) {
        m_port.Disconnect();
        m_port.SetBaudRateValue(rate);
        m_port.Connect();
        pause(30ms);
        m_parser->reset();
        m_port.startMonitorModbus();
        pause(10ms);
        if (ack(50ms)) break;
        pause(30ms);
    }
    // The native protocol is spoken at the default rate. For example, after an ACK at 19200 the
    // port is reconnected at 115200.
    if (m_port.BaudRate() != DEFAULT_BAUD) {
        m_port.Disconnect();
        m_port.SetBaudRateValue(DEFAULT_BAUD);
        m_port.Connect();
    }
}

LinkIdentity LinkIdentifier::identify() {
    bool stopSent = false;
    LinkIdentity id;
    // Attempt 1 asks directly, attempt 2 first sends the MODBUS exit, and attempts 3 to 7 each
    // first send a stop-stream command. The loop ends as soon as a kind is known.
    for (int attempt = 1; attempt <= 7 && id.kind == LinkIdentity::Kind::Nothing; ++attempt) {
        if (attempt == 2) {
            recoverFromModbus();
        } else if (attempt >= 3) {
            send(CMD_STOP_STREAM);
            pause(30ms);
            stopSent = true;
        }
        m_parser->reset();
        send(CMD_IDENTIFY);
        pause(30ms);
        await(50ms, [&] {
            if (!m_parser->monEvent->Wait(0)) return false;
            auto g = m_parser->lock();
            const TMonParser& mon = *m_parser->mon;
            // Only an STX packet with at least one payload byte can answer, and its first byte
            // names the kind.
            if (mon.packetHeader != STX || mon.packetLen < 1) return false;
            switch (mon.buffer[0]) {
            case ID_BOOT_MONITOR:
                id.kind = LinkIdentity::Kind::BootMonitor;
                // A reply holding only the ID byte leaves the version at 0.
                id.monitorByte = mon.packetLen > 1 ? mon.buffer[1] : 0;
                return true;
            case ID_APPLICATION:
                id.kind = LinkIdentity::Kind::Application;
                return true;
            case ID_INTERFACE_DEVICE:
                id.kind = LinkIdentity::Kind::InterfaceDevice;
                return true;
            default:
                return false;
            }
        });
    }
    // The stream is resumed only if it was stopped and something answered; after seven silent
    // attempts no resume is sent.
    if (stopSent && id.kind != LinkIdentity::Kind::Nothing) {
        send(CMD_RESUME_STREAM);
        pause(30ms);
    }
    return id;
}

LinkIdentity LinkIdentifier::identifyMonitor() {
    LinkIdentity id = identify();
    // At most two jumps are made; a probe still answering as an application after them is returned
    // as such.
    for (int jumps = 0; jumps < 2 && id.kind == LinkIdentity::Kind::Application; ++jumps) {
        m_parser->reset();
        m_port.start(CMD_GOTO);
        m_port.putWord(MONITOR_ADDRESS);
        m_port.finish();
        // The ACK result is not used; the identify that follows decides what answered.
        ack(3000ms);
        pause(1000ms); // the monitor takes its time to come up after the jump
        id = identify();
    }
    return id;
}

bool LinkIdentifier::startApplication() {
    m_parser->reset();
    // Forcing psApp sends every byte straight to the application parser instead of through idle
    // dispatch.
    m_parser->SetState(psApp);
    send(CMD_START_APP);
    // ParseBytes sets appEvent once, at the end of a chunk that completed an application packet.
    return await(8000ms, [this] { return m_parser->appEvent->Wait(0); });
}

} // namespace pyrolog::probe
