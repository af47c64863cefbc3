#pragma once
#include <memory>
#include <string>

#include "firmware/LoaderTimings.h"
#include "probe/CommPrtDrv.h"

namespace pyrolog::probe {

class SerialPump;

// The link a probe thread talks through: a serial port served by the serial pump, or a channel of
// a multiplexer. open() makes the transport object (not yet connected), close() releases it.
class TProbeLink {
public:
    virtual ~TProbeLink() = default;
    virtual TCommDrv* open(TRcvDataCallback onData) = 0;
    virtual void close() = 0;
    virtual std::string displayName() const = 0;
    virtual bool multiplexed() const { return false; }
    // What the link does around a firmware update of its probe (nothing on a serial port).
    virtual firmware::LinkHooks firmwareHooks() const { return {}; }
};

// A serial port: the logical name (COM3) is the probe's port name, the device path is what the
// pump opens.
class TSerialLink : public TProbeLink {
public:
    TSerialLink(SerialPump& pump, std::string portName, std::string devicePath);
    ~TSerialLink() override;
    TCommDrv* open(TRcvDataCallback onData) override;
    void close() override;
    std::string displayName() const override { return m_portName; }

private:
    SerialPump& m_pump;
    std::string m_portName, m_devicePath;
    std::unique_ptr<TCommDrv> m_port;
};

} // namespace pyrolog::probe
