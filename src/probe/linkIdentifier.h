#pragma once
// What answers on a probe link that a tool holds itself, without a probe thread (the firmware
// command talks to the flash loader on the bare link): the identify exchange with the probe
// thread's recovery from MODBUS mode, the jump to the boot monitor and the application's start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probe/CommPrtDrv.h"

namespace pyrolog::probe {

class TPacketHandler;
class TPacketHandlerOwner;

struct LinkIdentity {
    enum class Kind { Nothing, BootMonitor, Application, InterfaceDevice };
    Kind kind = Kind::Nothing;
    uint8_t monitorByte = 0; // the boot monitor's version byte (BootMonitor only)
    // "2.3", "9.1": major and minor nibble of the version byte.
    std::string monitorVersion() const;
    // A V9 probe: two data EEPROMs and a flash loader.
    bool dualEeprom() const { return monitorByte >= 0x80; }
};

class LinkIdentifier {
public:
    // Everything received since the last call, waiting up to `timeout` for the first byte.
    using Receive = std::function<std::vector<uint8_t>(std::chrono::milliseconds timeout)>;
    // `serial`: the link is a serial port, whose speed the MODBUS recovery scans.
    LinkIdentifier(TCommDrv& port, Receive receive, bool serial);
    ~LinkIdentifier();

    // 'V', as the probe thread asks: the second attempt after the MODBUS exit frame, the later
    // ones with the stream stopped; Nothing after seven attempts.
    LinkIdentity identify();
    // identify(); a running application is sent to its boot monitor and asked again, for the
    // monitor's version tells what kind of probe it is.
    LinkIdentity identifyMonitor();
    // Starts the application from the boot monitor; true once its first packet came.
    bool startApplication();

private:
    void send(char command);
    void pause(std::chrono::milliseconds ms);
    // Feeds what arrives to the parsers until `done` or the time is up.
    bool await(std::chrono::milliseconds timeout, const std::function<bool()>& done);
    bool ack(std::chrono::milliseconds timeout);
    void recoverFromModbus();

    TCommDrv& m_port;
    Receive m_receive;
    bool m_serial;
    std::unique_ptr<TPacketHandlerOwner> m_owner;
    std::unique_ptr<TPacketHandler> m_parser;
};

} // namespace pyrolog::probe
