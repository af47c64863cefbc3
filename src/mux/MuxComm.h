#pragma once
#include <memory>
#include <string>
#include <vector>

#include "probe/CommPrtDrv.h"
#include "probe/probeLink.h"

// A probe thread's transport on one multiplexer port: the probe thread composes its messages as
// for a serial port, and they go out as ":XD" frames of that port.
namespace pyrolog::mux {

class TMyMuxSocket;

class TMuxComm : public probe::TCommDrv {
public:
    TMuxComm(uint8_t channel, std::shared_ptr<TMyMuxSocket> socket);
    void SetBaudRateValue(uint32_t) override {}
    bool Connect() override { return true; }
    void Disconnect() override {}
    bool Connected() const override { return true; }
    // Never raises: the bytes sent, or 0 when the connection failed.
    int SendData(const uint8_t* data, size_t size) override;

    const uint8_t channel;

private:
    std::shared_ptr<TMyMuxSocket> mux_socket;
};

// The analog outputs of a set of multiplexers around a firmware update: off on every member
// before the run, on again afterwards when the set has them enabled (one member: always).
// A member that cannot be reached is logged and skipped.
firmware::LinkHooks analogOffDuringUpdate(std::vector<std::shared_ptr<TMyMuxSocket>> members);

// The probe link of a multiplexer port, handed to the probe thread.
class TMuxLink : public probe::TProbeLink {
public:
    // `hooks`: what a firmware update of this port's probe does around its run.
    TMuxLink(std::shared_ptr<TMyMuxSocket> socket, uint8_t channel, firmware::LinkHooks hooks = {});
    ~TMuxLink() override;
    probe::TCommDrv* open(probe::TRcvDataCallback onData) override;
    void close() override;
    std::string displayName() const override;
    bool multiplexed() const override { return true; }
    firmware::LinkHooks firmwareHooks() const override { return m_hooks; }

private:
    std::shared_ptr<TMyMuxSocket> m_socket;
    uint8_t m_channel;
    firmware::LinkHooks m_hooks;
    std::unique_ptr<TMuxComm> m_comm;
};

} // namespace pyrolog::mux
