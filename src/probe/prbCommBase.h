#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/events.h"

// Receive side of the probe link: the two packet parsers, the dispatcher that decides for every
// byte which of them gets it, the payload readers and the probe communication exceptions.
namespace pyrolog::probe {

// The base of every probe communication error; the text is the user-visible message.
class TCommBaseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCommPacketOverrun : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class TWaitPacketTimeout : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class TWaitAckTimeout : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class EWaitAppStart : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class TWaitAckError : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class TProbeCommError : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
class TEepromOverrrunError : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};
// The port went away under a wait (the serial device hung up): nothing more can come.
class TLinkLostError : public TCommBaseException {
public:
    using TCommBaseException::TCommBaseException;
};

enum TProbeParseState : uint8_t {
    psUnk = 0,    // between packets
    psMon = 1,    // inside a monitor packet
    psApp = 2,    // inside an application packet
    psThrow = 3,  // named only; never entered
    psModbus = 4, // inside the watched MODBUS frame
};

// Adds one to a counter that only the calling thread writes: a plain load and store, no locked
// instruction per byte.
inline void countOne(std::atomic<int64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

class TPacketParserBase {
public:
    explicit TPacketParserBase(int32_t size);
    virtual ~TPacketParserBase();
    TPacketParserBase(const TPacketParserBase&) = delete;
    TPacketParserBase& operator=(const TPacketParserBase&) = delete;

    // Stores one payload byte; true when the packet is now complete.
    virtual bool addByte(uint8_t b);
    // Feeds one raw byte; true when it completed a packet.
    virtual bool processByte(uint8_t b) = 0;

    void reset();
    void clearCounts();
    bool DataValid() const { return packetDone && !inPacket; }
    bool isInPacket() const { return inPacket; }
    uint32_t Age() const;
    bool active() const { return byteCount.load(std::memory_order_relaxed) > 5; }
    double errorRatio() const;
    int64_t errors() const { return errorCount.load(std::memory_order_relaxed); }
    int64_t noise() const { return noiseCount.load(std::memory_order_relaxed); }
    int64_t packets() const { return packetCount.load(std::memory_order_relaxed); }
    int32_t bufferSize() const { return m_size; }

    // Payload readers. They read the buffer, not only the current payload, and raise
    // TCommBaseException when the range leaves the buffer.
    uint16_t getWord(int32_t index) const;
    uint32_t getLong(int32_t index) const;
    void putWord(int32_t index, uint16_t value);
    // A big-endian IEEE single; above `high`, or not a number, gives `high`.
    double getReal(int32_t index, double high, double low, bool temperature) const;
    // One character per byte; stops after the first zero byte, which is kept.
    std::string getString(int32_t index, int32_t len) const;
    void getBytes(void* dest, int32_t index, int32_t len) const;

    bool inPacket = false;
    bool packetDone = false;
    bool escape = false;
    // Written by the receiving thread only (countOne); atomic so that statistics may read them
    // from any thread. 64 bits: at 1000 readings a second 32 bits of bytes last 2.8 days.
    std::atomic<int64_t> byteCount{0};
    std::atomic<int64_t> packetCount{0};
    std::atomic<int64_t> errorCount{0};
    std::atomic<int64_t> noiseCount{0};
    uint32_t TimeStamp = 0;
    std::unique_ptr<uint8_t[]> buffer;
    int32_t packetLen = 0;
    uint8_t packetHeader = 0;

protected:
    void checkRange(int32_t index, int32_t len) const;
    // The base behaviour of addByte, callable without a virtual dispatch.
    void storeByte(uint8_t b) {
        if (packetLen >= m_size - 1) throw TCommPacketOverrun("TPacketParser:Packet overrun");
        buffer[static_cast<size_t>(packetLen++)] = b;
    }

    int32_t m_size;
};

// Application packets: a start byte 0x81..0x84 and 4 or 8 payload bytes, 0x80 escaping.
class TAppParser final : public TPacketParserBase {
public:
    TAppParser();
    bool addByte(uint8_t b) override;
    bool processByte(uint8_t b) override;

    int32_t remainingLen = 0;

private:
    void startPacket(uint8_t header, int32_t len);
};

// Monitor packets: STX payload ETX with DLE stuffing, and the one-byte ACK and NAK.
class TMonParser final : public TPacketParserBase {
public:
    TMonParser();
    bool processByte(uint8_t b) override;

private:
    void complete() {
        inPacket = false;
        packetDone = true;
        ++packetCount;
    }
};

// What the dispatcher needs of its probe thread: the '#' repeat marker between packets makes the
// thread deliver its current reading once more, but only in peak mode at 1000 Hz and above.
class TPacketHandlerOwner {
public:
    virtual ~TPacketHandlerOwner() = default;
    virtual bool repeatMarkerActive() const = 0;
    virtual void deliverReading() = 0;
    // The dispatcher has parsed a chunk of bytes (still under its lock): what the owner does
    // once per chunk rather than once per reading ends here.
    virtual void chunkParsed() {}
};

using TMonPackRcvr = std::function<void(TPacketParserBase& parser)>;
using TAppPackRcvr = std::function<void(TPacketParserBase& parser)>;
using TModbusPackRcvr = std::function<void(TPacketParserBase& parser)>;

// One per probe link. ParseBytes runs on the thread that receives the link's bytes (the serial
// pump or a multiplexer receive thread); the probe thread waits on the events and then reads the
// parsers. ParseBytes holds `lock()` for one chunk, so the probe thread's reset and SetState never
// land in the middle of a byte, and a waiter may copy a monitor reply under it before the next
// reply overwrites the buffer.
class TPacketHandler {
public:
    TPacketHandler(TPacketHandlerOwner* thread, TModbusPackRcvr modbusReceiver,
                   TAppPackRcvr appReceiver, TMonPackRcvr monReceiver);
    ~TPacketHandler();
    TPacketHandler(const TPacketHandler&) = delete;
    TPacketHandler& operator=(const TPacketHandler&) = delete;

    void reset();
    void resetMonEvent() { monEvent->Reset(); }
    // Forces a state before a command: every byte goes to that parser until a packet completes.
    void SetState(TProbeParseState state);
    void ParseBytes(const uint8_t* data, size_t size);
    uint32_t GetTimestamp() const;
    uint32_t Age() const;
    // While ParseBytes runs, on its thread: the clock as the chunk arrived (read once per chunk,
    // the time of every packet and reading of it) and the chunk's number, counting from 1.
    bool inChunk() const { return m_inChunk; }
    uint32_t chunkTick() const { return m_chunkTick; }
    uint64_t chunkNumber() const { return m_chunkNumber; }
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(m_lock); }
    // Bytes dropped by overrun recovery: packets too long for the buffer, or an application
    // packet started while the last one was still unread.
    int32_t overruns() const { return m_overruns.load(std::memory_order_relaxed); }

    TProbeParseState State = psUnk;
    std::unique_ptr<TMonParser> mon;
    std::unique_ptr<TAppParser> app;
    std::unique_ptr<platform::TEvent> monEvent;
    std::unique_ptr<platform::TEvent> zrxAmbEvent;
    std::unique_ptr<platform::TEvent> appEvent;
    std::unique_ptr<platform::TEvent> modbusEvent;
    TMonPackRcvr monReceiver;
    TAppPackRcvr appReceiver;
    TModbusPackRcvr modbusReceiver;
    TPacketHandlerOwner* thread;
    bool app_escape = false;
    bool mon_escape = false;

private:
    void handleByte(uint8_t b);
    void monPath(uint8_t b);
    void appPath(uint8_t b);
    void startModbus();
    void modbusByte(uint8_t b);
    void repeatMarker();
    void toIdle() {
        State = psUnk;
        m_forced = false;
    }

    // Set while a state forced by SetState holds: only a completed packet ends it.
    bool m_forced = false;
    // The chunk being parsed (see chunkTick); an application packet of it sets appEvent once,
    // at its end.
    bool m_inChunk = false;
    bool m_appDone = false;
    uint32_t m_chunkTick = 0;
    uint64_t m_chunkNumber = 0;
    std::atomic<int32_t> m_overruns{0};
    std::recursive_mutex m_lock;
};

} // namespace pyrolog::probe
