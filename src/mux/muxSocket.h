#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mux/muxFraming.h"
#include "mux/muxMsgs.h"
#include "mux/muxTempStats.h"
#include "platform/events.h"
#include "platform/netSocket.h"
#include "platform/thread.h"

// One TCP connection to a multiplexer: its receive thread, its commands and its ambient
// statistics. The receive thread connects, requests the configuration and then parses every
// received frame, handing each one to OnRxPacket on that thread.
namespace pyrolog::mux {

class TMuxSocket {
public:
    TMuxSocket(std::string addr, TMuxNotices notices, uint16_t port, bool usb = false);
    // Stops the receive thread and waits for it.
    virtual ~TMuxSocket();
    TMuxSocket(const TMuxSocket&) = delete;
    TMuxSocket& operator=(const TMuxSocket&) = delete;

    // Starts the receive thread and waits, 50 ms at a time, at most 100 times until it connected.
    // Then received data is processed. Call once, after construction of the derived object.
    void start();
    // The same without the wait: the receive thread connects on its own (connected() tells).
    void startConnecting();
    // Tells the receive thread to stop; the destructor waits for it.
    void StopThread();

    bool connected() const { return m_client.connected() && !m_lost.load(); }
    bool HasStream() const { return m_hasStream.load(); }
    const std::string& addr() const { return m_addr; }
    bool usb() const { return m_usb; }

    // One ":XD" frame for probe port `channel`. EMuxError or platform::ESocketError on failure.
    void sendBytes(uint8_t channel, const uint8_t* data, size_t length);
    void RequestConfig() { sendText("V"); }
    void AnalogOn() { sendRaw({FRAME_OPEN, 'A', 0x01, FRAME_CLOSE}); }
    void AnalogOff() { sendRaw({FRAME_OPEN, 'A', 0x00, FRAME_CLOSE}); }
    void setBaudRate(bool baud230k) { sendText(baud230k ? "SB230" : "SB115"); }
    void GetAmbient();
    void powerOn() { sendText("PC1"); }
    void powerOff() { sendText("PC0"); }
    void NagleOff() { m_client.setNoDelay(true); }
    void Flush() {} // every write goes straight to the socket

    void on_start();
    void on_stop();
    void on_ambient(size_t index, double temperature);
    // "[Ambient_1_internal]" and so on, each followed by its statistics, for every good sensor.
    void get_temp_stats(std::vector<std::string>& lines) const;

    // The analog outputs as the last configuration reply reported them.
    std::atomic<bool> analog_enabled{false};
    // Set when a configuration reply has been processed.
    platform::TEvent waitEvent{false, false};
    std::atomic<uint32_t> readCount{0};
    std::atomic<uint8_t> numDevices{0};

protected:
    // Called on the receive thread for every frame; serial data ("SD") once per port and read,
    // with the port's bytes of every frame of the read.
    virtual void OnRxPacket(const TRxBuf& buffer) { (void)buffer; }
    // Held by the receive thread while it hands a read's serial data to the ports: the receivers
    // of the probe ports stay as they are meanwhile (one lock per read, not per port).
    virtual std::unique_lock<std::mutex> lockReceivers() { return {}; }
    // The connection failed or closed: the statistics lose their connection.
    virtual void OnError();
    // Every probe parser must resynchronise (the multiplexer dropped data).
    virtual void onOverflowMarker() {}
    const TMuxNotices& notices() const { return m_notices; }
    // Stops and joins the receive thread; a derived destructor calls it first, since the thread
    // calls the derived receive handler.
    void stopAndJoin();

private:
    class TReaderThread;
    void run(platform::TThread& self);
    bool stopping(const platform::TThread& self) const;
    void readAndParse();
    void onFrame(TRxBuf& rx);
    // Hands the serial data staged from the frames read so far to the ports' receivers.
    void deliverSerialData();
    void sendText(const char* text);
    void sendRaw(const std::vector<uint8_t>& frame);
    void fail(const std::string& why);

    std::string m_addr;
    TMuxNotices m_notices;
    uint16_t m_port;
    bool m_usb;
    platform::TTcpClient m_client;
    std::mutex m_lock; // serialises writes (and closing the socket)
    std::atomic<bool> m_hasStream{false};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_lost{false};
    bool m_truncatedLogged = false;
    TMuxFrameParser m_parser;
    PortDataBatch m_serialData;
    std::vector<uint8_t> m_readBuf;
    mutable std::mutex m_statsLock;
    std::array<TMuxTempStats, 3> m_temp_stats;
    std::unique_ptr<TReaderThread> m_thread;
};

} // namespace pyrolog::mux
