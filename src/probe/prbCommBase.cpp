/*
 * Splits the probe's byte stream into packets. TMonParser frames STX…ETX monitor messages with DLE
 * escapes, plus bare ACK and NAK replies. TAppParser collects fixed-length application packets
 * after a start byte, with its own escape byte. TPacketHandler dispatches each byte by state:
 * while idle, the byte's value chooses the monitor, application or MODBUS path or the repeat
 * marker, and once a path takes a packet the state stays on that path until delivery calls toIdle.
 * ParseBytes, reset and SetState hold the handler's lock. An overrun drops the partial packet and
 * resumes at the next start byte.
 */
#include "probe/prbCommBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"

namespace pyrolog::probe {

using platform::GetTickCount;

// ---------------------------------------------------------------------------------------------
// TPacketParserBase

TPacketParserBase::TPacketParserBase(int32_t size)
    : TimeStamp(GetTickCount()), buffer(std::make_unique<uint8_t[]>(static_cast<size_t>(size))),
      m_size(size) {}

TPacketParserBase::~TPacketParserBase() = default;

// The base parser only stores bytes and never reports a finished packet; TAppParser counts down to
// completion instead.
bool TPacketParserBase::addByte(uint8_t b) {
    storeByte(b);
    return false;
}

// The counters and TimeStamp are kept; clearCounts clears the counters separately.
void TPacketParserBase::reset() {
    packetDone = false;
    inPacket = false;
    packetLen = 0;
    escape = false;
}

void TPacketParserBase::clearCounts() {
    byteCount = 0;
    packetCount = 0;
    errorCount = 0;
    noiseCount = 0;
}

uint32_t TPacketParserBase::Age() const {
    return GetTickCount() - TimeStamp;
}

double TPacketParserBase::errorRatio() const {
    // Gives the fraction of bytes that were noise, for example 5 in 1000 gives 0.005; no bytes
    // gives 0.
    return byteCount == 0 ? 0.0 : static_cast<double>(noiseCount) / static_cast<double>(byteCount);
}

void TPacketParserBase::checkRange(int32_t index, int32_t len) const {
    // The check is written as index > m_size - len so that index + len cannot overflow. With
    // m_size 255, index 252 and length 4, 252 > 251 throws.
    if (index < 0 || len < 0 || index > m_size - len)
        throw TCommBaseException("packet read outside the buffer: offset " + std::to_string(index) +
                                 ", length " + std::to_string(len));
}

uint16_t TPacketParserBase::getWord(int32_t index) const {
    checkRange(index, 2);
    const uint8_t* p = &buffer[static_cast<size_t>(index)];
    // Big-endian: the bytes 0x12 0x34 give 0x1234.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TPacketParserBase::getLong(int32_t index) const {
    checkRange(index, 4);
    const uint8_t* p = &buffer[static_cast<size_t>(index)];
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void TPacketParserBase::putWord(int32_t index, uint16_t value) {
    checkRange(index, 2);
    buffer[static_cast<size_t>(index)] = static_cast<uint8_t>(value >> 8);
    buffer[static_cast<size_t>(index) + 1] = static_cast<uint8_t>(value);
}

double TPacketParserBase::getReal(int32_t index, double high, double /*low*/,
                                  bool /*temperature*/) const {
    // The four big-endian bytes are reinterpreted as an IEEE float. NaN or anything above `high`
    // returns `high`; `low` and `temperature` are not used.
    const float v = std::bit_cast<float>(getLong(index));
    // No lower clamp: readings below the range (a cold target, a negative current) are real.
    if (std::isnan(v) || v > high) return high;
    return v;
}

std::string TPacketParserBase::getString(int32_t index, int32_t len) const {
    checkRange(index, len);
    std::string s;
    s.reserve(static_cast<size_t>(len));
    // Stops after a zero byte, which is kept as the last character; with no zero byte, exactly len
    // characters are copied.
    for (int32_t i = 0; i < len; ++i) {
        const uint8_t c = buffer[static_cast<size_t>(index + i)];
        s.push_back(static_cast<char>(c));
        if (c == 0) break;
    }
    return s;
}

void TPacketParserBase::getBytes(void* dest, int32_t index, int32_t len) const {
    checkRange(index, len);
    // A zero length skips the memcpy.
    if (len > 0) std::memcpy(dest, &buffer[static_cast<size_t>(index)], static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------------------------
// TAppParser

TAppParser::TAppParser() : TPacketParserBase(255) {}

bool TAppParser::addByte(uint8_t b) {
    storeByte(b);
    // remainingLen starts at 4 or 8 and counts down, so the last payload byte completes the
    // packet.
    if (--remainingLen != 0) return false;
    inPacket = false;
    packetDone = true;
    countOne(packetCount);
    return true;
}

void TAppParser::startPacket(uint8_t header, int32_t len) {
    // The receiver resets the parser once it has read a packet; a new start before that means
    // it could not keep up, and the unread packet must not be overwritten unnoticed.
    if (packetDone) throw TCommPacketOverrun("app parser overrun");
    // A start byte inside an open packet counts an error and discards the partial packet.
    if (inPacket) countOne(errorCount);
    remainingLen = len;
    packetHeader = header;
    packetLen = 0;
    inPacket = true;
    packetDone = false;
}

bool TAppParser::processByte(uint8_t b) {
    countOne(byteCount);
    // The byte after an escape is stored as data, even when it has the value of a start or escape
    // byte.
    if (inPacket && escape) {
        escape = false;
        return addByte(b);
    }
    switch (b) {
    case APP_ESCAPE:
        if (inPacket)
            escape = true;
        else
            countOne(noiseCount);
        return false;
    case APP_SHORT1:
    case APP_SHORT2:
        startPacket(b, APP_SHORT_LEN);
        return false;
    case APP_LONG1:
    case APP_LONG2:
        startPacket(b, APP_LONG_LEN);
        return false;
    default:
        if (!inPacket) {
            countOne(noiseCount);
            return false;
        }
        return addByte(b);
    }
}

// ---------------------------------------------------------------------------------------------
// TMonParser

TMonParser::TMonParser() : TPacketParserBase(1024) {}

bool TMonParser::processByte(uint8_t b) {
    countOne(byteCount);
    if (inPacket && escape) {
        escape = false;
        // An escaped byte is stored even when it equals STX, ETX, DLE, ACK or NAK, which lets
        // payloads carry those values.
        storeByte(b);
        return false;
    }
    switch (b) {
    case STX:
        // A new STX restarts the packet; the one that was open counts as an error.
        if (inPacket) countOne(errorCount);
        packetHeader = STX;
        packetLen = 0;
        inPacket = true;
        packetDone = false;
        return false;
    case ETX:
        if (!inPacket) {
            countOne(noiseCount);
            return false;
        }
        complete();
        return true;
    case ACK:
    case NAK:
        if (inPacket) {
            // A bare ACK or NAK is always a packet of its own: the one inside was cut short.
            inPacket = false;
            countOne(errorCount);
            return false;
        }
        // A bare reply has no payload; its header alone tells ACK from NAK.
        packetHeader = b;
        complete();
        return true;
    case DLE:
        if (inPacket)
            escape = true;
        else
            countOne(noiseCount);
        return false;
    default:
        if (!inPacket) {
            countOne(noiseCount);
            return false;
        }
        storeByte(b);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// TPacketHandler

TPacketHandler::TPacketHandler(TPacketHandlerOwner* owner, TModbusPackRcvr modbusRcvr,
                               TAppPackRcvr appRcvr, TMonPackRcvr monRcvr)
    : mon(std::make_unique<TMonParser>()), app(std::make_unique<TAppParser>()),
      monEvent(std::make_unique<platform::TEvent>(false, false)),
      zrxAmbEvent(std::make_unique<platform::TEvent>(false, false)),
      appEvent(std::make_unique<platform::TEvent>(false, false)),
      modbusEvent(std::make_unique<platform::TEvent>(false, false)),
      monReceiver(std::move(monRcvr)), appReceiver(std::move(appRcvr)),
      modbusReceiver(std::move(modbusRcvr)), thread(owner) {
    // Starts idle with both events clear and neither parser holding a packet.
    reset();
}

TPacketHandler::~TPacketHandler() = default;

void TPacketHandler::reset() {
    std::lock_guard g(m_lock);
    toIdle();
    mon->reset();
    app->reset();
    // A stale idle escape toggle would make the dispatcher drop every byte of a forced state.
    app_escape = false;
    mon_escape = false;
    // Clearing the events means a waiter cannot see a packet completed before the reset.
    monEvent->Reset();
    appEvent->Reset();
}

void TPacketHandler::SetState(TProbeParseState state) {
    std::lock_guard g(m_lock);
    State = state;
    // A forced state stops monPath from falling back to psUnk after an abandoned packet. The
    // escape toggles are cleared because only idle dispatch updates them.
    m_forced = state != psUnk;
    app_escape = false;
    mon_escape = false;
}

uint32_t TPacketHandler::GetTimestamp() const {
    // Gives the newer of the two parsers' timestamps.
    return mon->TimeStamp > app->TimeStamp ? mon->TimeStamp : app->TimeStamp;
}

uint32_t TPacketHandler::Age() const {
    return GetTickCount() - GetTimestamp();
}

void TPacketHandler::ParseBytes(const uint8_t* data, size_t size) {
    std::lock_guard g(m_lock);
    // One look at the clock per chunk: its packets arrived together.
    const bool outer = !m_inChunk;
    m_chunkTick = GetTickCount();
    ++m_chunkNumber;
    m_inChunk = true;
    struct ChunkEnd {
        TPacketHandler& h;
        bool outer;
        // The destructor also runs when a receiver's exception leaves ParseBytes, so the chunk
        // flag is still cleared. appEvent is set once per chunk, however many application packets
        // finished in it.
        ~ChunkEnd() {
            if (!outer) return;
            h.m_inChunk = false;
            if (h.m_appDone) {
                h.m_appDone = false;
                h.appEvent->Set();
            }
            if (h.thread) h.thread->chunkParsed();
        }
    } end{*this, outer};
    size_t i = 0;
    // After an overrun the outer loop restarts the inner one past the byte that threw, so the rest
    // of the chunk is still parsed.
    while (i < size) {
        try {
            for (; i < size; ++i)
                handleByte(data[i]);
        } catch (const TCommPacketOverrun&) {
            // The partial packet is lost; the stream picks up again at the next start byte.
            ++i;
            mon->reset();
            app->reset();
            toIdle();
            m_overruns.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

inline void TPacketHandler::handleByte(uint8_t b) {
    // In a non-idle state every byte goes to that state's path without looking at its value.
    switch (State) {
    case psApp:
        appPath(b);
        return;
    case psMon:
        monPath(b);
        return;
    case psModbus:
        modbusByte(b);
        return;
    default:
        break;
    }
    // A byte equal to the escape value flips its toggle and any other byte clears it. So a lone
    // DLE sets mon_escape, and monPath then ignores that DLE; a pair of DLEs clears the toggle
    // again.
    app_escape = (b == APP_ESCAPE) ? !app_escape : false;
    mon_escape = (b == DLE) ? !mon_escape : false;
    switch (b) {
    // An idle 0x01 starts watching for the frame a probe writes to its analog output module.
    case MODBUS_START:
        startModbus();
        return;
    case STX:
    case ETX:
    case ACK:
    case DLE:
    case NAK:
        monPath(b);
        return;
    case REPEAT_MARKER:
        repeatMarker();
        return;
    case APP_SHORT1:
    case APP_SHORT2:
    case APP_LONG1:
    case APP_LONG2:
        appPath(b);
        return;
    // Other idle bytes are dropped without counting as noise.
    default:
        return;
    }
}

inline void TPacketHandler::monPath(uint8_t b) {
    if (mon_escape) return;
    const bool done = mon->processByte(b);
    // With a packet open or just finished, the state moves to psMon so that the next bytes skip
    // idle dispatch.
    if (done || mon->inPacket) {
        State = psMon;
    } else if (!m_forced) {
        // An ACK or NAK inside the packet abandoned it; waiting in psMon for the next monitor
        // packet would starve the measurement stream.
        State = psUnk;
    }
    if (!done) return;
    mon->TimeStamp = m_chunkTick;
    // A throwing receiver still returns the handler to idle before the exception goes up to
    // ParseBytes; monEvent is not set in that case.
    try {
        if (monReceiver) monReceiver(*mon);
    } catch (...) {
        toIdle();
        throw;
    }
    monEvent->Set();
    toIdle();
}

inline void TPacketHandler::appPath(uint8_t b) {
    if (app_escape) return;
    const bool done = app->processByte(b);
    // Unlike monPath, this path never falls back to psUnk: a byte that neither opens nor finishes
    // a packet leaves the state as it was.
    if (done || app->inPacket) State = psApp;
    if (!done) return;
    app->TimeStamp = m_chunkTick;
    try {
        if (appReceiver) appReceiver(*app);
    } catch (...) {
        toIdle();
        throw;
    }
    // Told once the chunk is parsed: its waiter only learns that readings come.
    m_appDone = true;
    toIdle();
}

void TPacketHandler::startModbus() {
    // A 0x01 inside an unfinished application packet is not taken as a frame start.
    if (app->inPacket) return;
    app->reset();
    app->remainingLen = MODBUS_WATCHED_STORED;
    app->packetHeader = MODBUS_START;
    app->packetLen = 0;
    app->inPacket = true;
    app->packetDone = false;
    // byteCount is reused as the frame position; 1 means the next byte should be frame byte 1, the
    // function code.
    app->byteCount = 1; // from here on: the position in the frame
    // Set at the start: the probe thread only needs to know that the probe talks MODBUS.
    modbusEvent->Set();
    State = psModbus;
}

inline void TPacketHandler::modbusByte(uint8_t b) {
    TAppParser& p = *app;
    // Positions above 6 are clamped to 7 and take any byte, so the data and CRC bytes are not
    // checked, while positions 1 to 6 must match the fixed head. A mismatch ends the watch and the
    // byte is not dispatched again: a 0x03 at position 1 is simply dropped.
    const auto pos = static_cast<int32_t>(std::min<int64_t>(p.byteCount, 7));
    const bool matches =
        pos > 6 || (pos >= 1 && b == MODBUS_WATCHED_HEAD[static_cast<size_t>(pos)]);
    if (!p.inPacket || !matches) {
        p.reset();
        toIdle();
        return;
    }
    countOne(p.byteCount);
    // The twelfth byte after the slave address makes remainingLen reach 0, which completes the
    // frame.
    if (!p.addByte(b)) return;
    try {
        if (modbusReceiver) modbusReceiver(p);
    } catch (...) {
        p.reset();
        toIdle();
        throw;
    }
    // The parser is reset after delivery so that startModbus, which refuses while a packet is
    // open, can begin the next watch.
    p.reset();
    toIdle();
}

void TPacketHandler::repeatMarker() {
    // The marker is ignored inside an application packet or without an owner; the owner decides
    // whether it is active.
    if (app->inPacket || thread == nullptr) return;
    if (thread->repeatMarkerActive()) thread->deliverReading();
}

} // namespace pyrolog::probe
