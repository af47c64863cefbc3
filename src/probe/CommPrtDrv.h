#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Transmit side of the probe link: the serial port and the composer of every message the program
// sends to a probe, to an interface device in front of it, to a MODBUS probe and to an RS-485
// analog output module.
namespace pyrolog::probe {

class TCommDrv;

// Received bytes, in arrival order, on the thread that owns the port (the serial pump).
using TRcvDataCallback = std::function<void(TCommDrv* sender, const uint8_t* data, size_t size)>;
// Optional trace of every composed message.
using TDebugTrace = std::function<void(const std::string& line)>;
// The port went away under the program (device unplugged, pseudo-terminal closed).
using TPortErrorCallback = std::function<void(TCommDrv* sender, const std::string& message)>;

// A serial port opened by device path at 8N1 without flow control. It lives on the thread that
// created it (the serial pump), which runs its reception; every other operation may be called
// from any thread and is carried out on the owning thread. A driver made without a device path
// has no serial port: a subclass (a multiplexer channel) replaces the transport operations.
class TCommPortDriver {
public:
    virtual ~TCommPortDriver();
    TCommPortDriver(const TCommPortDriver&) = delete;
    TCommPortDriver& operator=(const TCommPortDriver&) = delete;

    virtual void SetBaudRateValue(uint32_t rate);
    virtual bool Connect();
    virtual void Disconnect();
    virtual bool Connected() const;

    uint32_t BaudRate() const { return m_baud.load(); }
    const std::string& DevicePath() const { return m_devicePath; }
    // Modem control. A device that refuses it (a pseudo-terminal) is noted once in the event
    // log and otherwise ignored.
    void SetRTS(bool on);
    void SetDTR(bool on);
    void FlushBuffers(bool input, bool output);
    // Raw write of the serial port; bytes handed to the operating system, 0 on failure.
    int Write(const uint8_t* data, size_t size);
    // The text of the last failure of the port, empty while there was none.
    std::string LastError() const;

protected:
    TCommPortDriver();
    explicit TCommPortDriver(std::string devicePath);
    // Installs the receive and error handlers; only before the port is connected.
    void setHandlers(std::function<void(const uint8_t*, size_t)> onData,
                     std::function<void(const std::string&)> onError);

private:
    struct TSerialLink;
    bool onPortThread(std::function<void()> fn) const;

    std::string m_devicePath;
    std::atomic<uint32_t> m_baud;
    std::unique_ptr<TSerialLink> m_link;
};

class TCommDrv : public TCommPortDriver {
public:
    // A serial port for `name`, a device path; must be made on the serial pump thread.
    TCommDrv(const std::string& name, TDebugTrace debugTrace, TRcvDataCallback onRcvData);
    ~TCommDrv() override;

    void SetOnError(TPortErrorCallback onError) { m_onError = std::move(onError); }

    // Transport, replaced by a multiplexer channel.
    virtual int SendData(const uint8_t* data, size_t size);
    // Composition. Every operation raises "Output Buffer being prepared has overflowed." when a
    // byte would go beyond the buffer; the message is then dropped.
    virtual void start(char command);
    virtual void readMBStatus();
    virtual void disableMODBUS();
    virtual void startMODBUS();
    virtual void startMonitorModbus();
    virtual void put(uint8_t b);
    virtual void putLong(uint32_t v);
    virtual void putWord(uint16_t v);
    virtual void putByte(uint8_t b);
    virtual void putChar(char c);
    virtual void putDouble(double d);
    virtual void put_xp(uint8_t b);
    virtual void put_xp(char c);
    virtual void put_xp(const void* src, size_t len);
    virtual void put_xp(std::span<const uint8_t> array, size_t len);
    virtual void finishNoLRC();
    virtual void finish();
    virtual void finishCHK();
    virtual void Send();

    void ResetOutBuff();
    int Write(const uint8_t* data, size_t size) { return size == 0 ? 0 : SendData(data, size); }
    void SetBaudRate(uint32_t rate) { SetBaudRateValue(rate); }
    void SetBaudIndex(int index);

    void start_zrx_tunnel(char sub);
    void FeatureRead(uint8_t page, uint16_t offs);
    void FeatureWrite(uint8_t page, uint16_t offs, std::span<const uint8_t, 128> data);
    void FeatureApply(const uint8_t* data, size_t len);
    void MODBUSReset();

    // RS-485 analog output module with a host watchdog: raw ASCII, RTS raised around each write.
    void analogWdMax();
    void analogWdMin();
    void analogWdSet(uint8_t timeoutSeconds);
    void analogKick();

    // The message being composed (for the trace and for tests of the composer).
    std::span<const uint8_t> outBuffer() const {
        return {FoutBuff.get(), static_cast<size_t>(writeLen)};
    }

protected:
    // A composer without a serial port: the subclass sends the bytes (multiplexer channel).
    explicit TCommDrv(TDebugTrace debugTrace);

    uint8_t* Fdest = nullptr;
    std::unique_ptr<uint8_t[]> FoutBuff;
    int32_t FoutBuffSize;
    TDebugTrace debugTrace;
    uint8_t ck = 0;
    int32_t writeLen = 0;
    uint8_t lrc = 0;
    char cmd = 0;

private:
    void sendModbusFrame(std::initializer_list<uint8_t> body);
    void analogWrite(std::string_view text);

    TRcvDataCallback m_onRcvData;
    TPortErrorCallback m_onError;
};

} // namespace pyrolog::probe
