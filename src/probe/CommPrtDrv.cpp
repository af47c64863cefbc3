/*
 * TCommPortDriver drives a QSerialPort through TSerialLink on the port's own thread: each public
 * call runs directly when already on that thread, otherwise it is posted through the link's
 * invoker and awaited for up to two seconds. Received bytes are drained to onData, and a lost
 * device closes the port and reports through onError. TCommDrv builds probe messages in FoutBuff:
 * start puts STX and the command, put_xp escapes special bytes with DLE while keeping an XOR sum
 * (lrc) and an additive sum (ck) of the unescaped bytes, and finish or finishCHK appends one sum
 * and ETX before Send writes the buffer. MODBUS frames skip the escaping and carry a CRC instead.
 */
#include "probe/CommPrtDrv.h"

#include <QByteArray>
#include <QSerialPort>
#include <QThread>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/exUtils.h"
#include "core/prbConfig.h"
#include "platform/events.h"
#include "platform/invoker.h"
#include "probe/ProbeCommConstants.h"
#include "probe/crc16.h"

namespace pyrolog::probe {

namespace {

// How long a caller waits for the port's own thread to carry out an operation.
constexpr uint32_t PORT_CALL_TIMEOUT_MS = 2000;
// Longest wait for the operating system to take a write.
constexpr int OUTPUT_TIMEOUT_MS = 500;
// Size of both the port's read buffer and rx, so one drain read takes at most this many bytes.
constexpr qint64 INPUT_BUFFER_SIZE = 8192;

bool needsStuffing(uint8_t b) {
    // A body byte equal to one of these is preceded by DLE.
    return b == STX || b == ETX || b == DLE || b == 0x11 || b == 0x12;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSerialLink: everything of the QSerialPort; touched only on the port's own thread.

struct TCommPortDriver::TSerialLink {
    std::string path;
    std::unique_ptr<QSerialPort> port;
    // Carries other threads' calls to the port's thread; goes with the port.
    platform::TInvoker calls;
    // Atomic because Connected and Write read it on other threads while the port's thread sets it.
    std::atomic<bool> open{false};
    // Makes modemControl log only the first refused modem-line change of this link.
    bool modemRefusalLogged = false;
    std::function<void(const uint8_t*, size_t)> onData;
    std::function<void(const std::string&)> onError;
    mutable std::mutex errorLock;
    std::string lastError;
    std::array<char, INPUT_BUFFER_SIZE> rx{};

    explicit TSerialLink(std::string devicePath)
        : path(std::move(devicePath)), port(std::make_unique<QSerialPort>()) {
        port->setPortName(QString::fromStdString(path));
        // With the port as context object, both lambdas run on the thread the port lives on.
        QObject::connect(port.get(), &QSerialPort::readyRead, port.get(), [this] { drain(); });
        QObject::connect(port.get(), &QSerialPort::errorOccurred, port.get(),
                         [this](QSerialPort::SerialPortError e) { onPortError(e); });
    }

    ~TSerialLink() {
        if (port->isOpen()) port->close();
    }

    void setError(const std::string& text) {
        std::lock_guard g(errorLock);
        lastError = text;
    }

    std::string error() const {
        std::lock_guard g(errorLock);
        return lastError;
    }

    bool connect(uint32_t baud) {
        // An open port counts as success, so a repeated Connect changes nothing, not even the baud
        // rate.
        if (port->isOpen()) return true;
        if (!core::isDevicePath(path)) {
            setError(path + ": not a device path; its device is named in prb.ini's [PortDevices] "
                            "(COM3=/dev/ttyUSB0)");
            return false;
        }
        port->setBaudRate(static_cast<qint32>(baud));
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        port->setReadBufferSize(INPUT_BUFFER_SIZE);
        if (!port->open(QIODevice::ReadWrite)) {
            setError(path + ": " + port->errorString().toStdString());
            // The port's error is cleared so it does not linger; the text stays in lastError for
            // LastError.
            port->clearError();
            return false;
        }
        // Success clears any earlier message.
        setError({});
        open = true;
        // The probe's interface takes its supply from DTR.
        modemControl("DTR", port->setDataTerminalReady(true));
        return true;
    }

    void disconnect() {
        open = false;
        if (port->isOpen()) port->close();
    }

    void modemControl(const char* line, bool ok) {
        if (ok) return;
        if (!modemRefusalLogged) {
            modemRefusalLogged = true;
            core::logEvent(path + ": " + line + " control refused (" +
                           port->errorString().toStdString() + "), going on without it");
        }
        // Later refusals are only cleared, not logged.
        port->clearError();
    }

    void drain() {
        for (;;) {
            // Reads in pieces of at most rx.size() until the port has nothing left.
            const qint64 n = port->read(rx.data(), static_cast<qint64>(rx.size()));
            if (n <= 0) return;
            try {
                if (onData)
                    onData(reinterpret_cast<const uint8_t*>(rx.data()), static_cast<size_t>(n));
            } catch (const std::exception& e) {
                // The pump serves every port: one probe's failure must not stop the others.
                core::logEvent(path + ": " + e.what());
            } catch (...) {
                core::logEvent(path + ": unknown error while handling received data");
            }
            // onData may have closed the port; reading on would fail.
            if (!port->isOpen()) return;
        }
    }

    void onPortError(QSerialPort::SerialPortError e) {
        switch (e) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::DeviceNotFoundError:
            break;
        default:
            return; // open failures and refused settings are handled where they arise
        }
        // A port already closed, by Disconnect or by an earlier error, reports nothing, so the
        // loss is announced once.
        if (!port->isOpen()) return;
        // A vanished device stays readable with EOF or EIO; closing stops the notifications.
        const std::string text =
            path + ": the serial device is gone (" + port->errorString().toStdString() + ")";
        setError(text);
        port->clearError();
        disconnect();
        core::logEvent(text);
        if (onError) onError(text);
    }

    int write(const QByteArray& bytes) {
        if (!port->isOpen()) return 0;
        const qint64 n = port->write(bytes);
        // 0 tells the caller nothing was queued.
        if (n <= 0) return 0;
        port->flush();
        // flush pushes what it can at once; anything still pending gets up to OUTPUT_TIMEOUT_MS,
        // and the count returned is of bytes queued whether or not that wait ended in time.
        if (port->isOpen() && port->bytesToWrite() > 0)
            port->waitForBytesWritten(OUTPUT_TIMEOUT_MS);
        return static_cast<int>(n);
    }
};

// ---------------------------------------------------------------------------------------------
// TCommPortDriver

TCommPortDriver::TCommPortDriver() : m_baud(DEFAULT_BAUD) {}

// Only this constructor makes a link; without one every operation returns at once with false, 0 or
// an empty text.
TCommPortDriver::TCommPortDriver(std::string devicePath)
    : m_devicePath(std::move(devicePath)), m_baud(DEFAULT_BAUD),
      m_link(std::make_unique<TSerialLink>(m_devicePath)) {}

TCommPortDriver::~TCommPortDriver() = default;

void TCommPortDriver::setHandlers(std::function<void(const uint8_t*, size_t)> onData,
                                  std::function<void(const std::string&)> onError) {
    if (!m_link) return;
    m_link->onData = std::move(onData);
    m_link->onError = std::move(onError);
}

bool TCommPortDriver::onPortThread(std::function<void()> fn) const {
    QSerialPort* port = m_link->port.get();
    // On the port's thread the function runs directly: a posted call would wait for the very
    // thread that is waiting.
    if (QThread::currentThread() == port->thread()) {
        fn();
        return true;
    }
    // The call is dropped with the port when the port goes first; the results travel in shared
    // state, so a caller that gave up is never written to.
    auto done = std::make_shared<platform::TEvent>(true, false);
    m_link->calls.post([fn = std::move(fn), done] {
        fn();
        done->Set();
    });
    // False after PORT_CALL_TIMEOUT_MS; the call may still run later.
    return done->Wait(PORT_CALL_TIMEOUT_MS);
}

void TCommPortDriver::SetBaudRateValue(uint32_t rate) {
    // Kept even when closed or without a link; Connect applies it at the next open.
    m_baud = rate;
    if (!m_link) return;
    TSerialLink* link = m_link.get();
    onPortThread([link, rate] {
        if (link->port->isOpen() && !link->port->setBaudRate(static_cast<qint32>(rate))) {
            link->setError(link->path + ": " + link->port->errorString().toStdString());
            link->port->clearError();
        }
    });
}

bool TCommPortDriver::Connect() {
    if (!m_link) return false;
    TSerialLink* link = m_link.get();
    // ok lives in shared state so a call that runs after the time-out writes to a live object.
    auto ok = std::make_shared<std::atomic<bool>>(false);
    const uint32_t baud = m_baud;
    if (!onPortThread([link, ok, baud] { *ok = link->connect(baud); })) {
        // Only the time-out sets this message; a refused open keeps the one connect stored.
        m_link->setError(m_devicePath + ": the serial pump did not answer");
        return false;
    }
    return *ok;
}

void TCommPortDriver::Disconnect() {
    if (!m_link) return;
    TSerialLink* link = m_link.get();
    onPortThread([link] { link->disconnect(); });
}

bool TCommPortDriver::Connected() const {
    return m_link && m_link->open;
}

void TCommPortDriver::SetRTS(bool on) {
    if (!m_link) return;
    TSerialLink* link = m_link.get();
    onPortThread([link, on] {
        if (link->port->isOpen()) link->modemControl("RTS", link->port->setRequestToSend(on));
    });
}

void TCommPortDriver::SetDTR(bool on) {
    if (!m_link) return;
    TSerialLink* link = m_link.get();
    onPortThread([link, on] {
        if (link->port->isOpen()) link->modemControl("DTR", link->port->setDataTerminalReady(on));
    });
}

void TCommPortDriver::FlushBuffers(bool input, bool output) {
    if (!m_link || (!input && !output)) return;
    TSerialLink* link = m_link.get();
    // Both flags clear both directions; one flag clears only its own.
    const auto dir = input && output ? QSerialPort::AllDirections
                     : input         ? QSerialPort::Input
                                     : QSerialPort::Output;
    onPortThread([link, dir] {
        if (link->port->isOpen()) link->port->clear(dir);
    });
}

int TCommPortDriver::Write(const uint8_t* data, size_t size) {
    if (!m_link || size == 0 || !m_link->open) return 0;
    TSerialLink* link = m_link.get();
    // The bytes are copied, since the port's thread may write them after this call has given up.
    auto bytes = std::make_shared<QByteArray>(reinterpret_cast<const char*>(data),
                                              static_cast<qsizetype>(size));
    auto written = std::make_shared<std::atomic<int>>(0);
    // 0 when the port's thread did not answer in time, even if the bytes go out later.
    if (!onPortThread([link, bytes, written] { *written = link->write(*bytes); })) return 0;
    return *written;
}

std::string TCommPortDriver::LastError() const {
    return m_link ? m_link->error() : std::string();
}

// ---------------------------------------------------------------------------------------------
// TCommDrv

TCommDrv::TCommDrv(const std::string& name, TDebugTrace trace, TRcvDataCallback onRcvData)
    : TCommPortDriver(name), FoutBuff(std::make_unique<uint8_t[]>(OUT_BUFF_SIZE)),
      FoutBuffSize(OUT_BUFF_SIZE), debugTrace(std::move(trace)), m_onRcvData(std::move(onRcvData)) {
    ResetOutBuff();
    setHandlers(
        [this](const uint8_t* data, size_t size) {
            // The driver passes itself, so one callback can tell its ports apart.
            if (m_onRcvData) m_onRcvData(this, data, size);
        },
        [this](const std::string& text) {
            if (m_onError) m_onError(this, text);
        });
}

// Without a device path no link is made, so SendData sends nothing and returns 0.
TCommDrv::TCommDrv(TDebugTrace trace)
    : FoutBuff(std::make_unique<uint8_t[]>(OUT_BUFF_SIZE)), FoutBuffSize(OUT_BUFF_SIZE),
      debugTrace(std::move(trace)) {
    ResetOutBuff();
}

TCommDrv::~TCommDrv() = default;

int TCommDrv::SendData(const uint8_t* data, size_t size) {
    return TCommPortDriver::Write(data, size);
}

void TCommDrv::ResetOutBuff() {
    Fdest = FoutBuff.get();
    writeLen = 0;
    lrc = 0;
    ck = 0;
}

void TCommDrv::start(char command) {
    ResetOutBuff();
    put(STX);
    putByte(static_cast<uint8_t>(command));
    cmd = command;
}

void TCommDrv::put(uint8_t b) {
    // writeLen counts the bytes already stored, so the buffer is full when it reaches
    // FoutBuffSize.
    if (writeLen >= FoutBuffSize) {
        // A truncated message must never reach the probe.
        ResetOutBuff();
        throw std::runtime_error("Output Buffer being prepared has overflowed.");
    }
    *Fdest++ = b;
    ++writeLen;
}

void TCommDrv::put_xp(uint8_t b) {
    // Only the byte itself enters ck and lrc, not the DLE: for body bytes 0xF0 and 0x20, ck is
    // 0x10 (wrapping at 256) and lrc is 0xD0.
    if (needsStuffing(b)) put(DLE);
    put(b);
    ck = static_cast<uint8_t>(ck + b);
    lrc ^= b;
}

void TCommDrv::put_xp(char c) {
    put_xp(static_cast<uint8_t>(c));
}
void TCommDrv::putByte(uint8_t b) {
    put_xp(b);
}
void TCommDrv::putChar(char c) {
    put_xp(static_cast<uint8_t>(c));
}

void TCommDrv::putWord(uint16_t v) {
    // High byte first: 0x1234 goes out as 0x12, 0x34; putLong likewise sends 0x01020304 as 01 02
    // 03 04.
    put_xp(static_cast<uint8_t>(v >> 8));
    put_xp(static_cast<uint8_t>(v));
}

void TCommDrv::putLong(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        put_xp(static_cast<uint8_t>(v >> shift));
}

void TCommDrv::putDouble(double d) {
    // Lowest byte first, whatever the host's byte order.
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    // Unlike putWord and putLong, the lowest byte goes first here.
    for (int i = 0; i < 8; ++i)
        put_xp(static_cast<uint8_t>(bits >> (8 * i)));
}

void TCommDrv::put_xp(const void* src, size_t len) {
    const auto* p = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < len; ++i)
        put_xp(p[i]);
}

void TCommDrv::put_xp(std::span<const uint8_t> array, size_t len) {
    // Refuses before anything is written, so the buffer keeps no partial copy.
    if (len > array.size()) throw std::out_of_range("put_xp: length beyond the array");
    put_xp(array.data(), len);
}

void TCommDrv::finishNoLRC() {
    // ETX goes in raw, unescaped and outside both sums, so it can mark the end.
    put(ETX);
    Send();
}

void TCommDrv::finish() {
    // lrc is now the XOR of the command and every body byte; as a body byte it may itself be
    // escaped.
    put_xp(lrc);
    finishNoLRC();
}

void TCommDrv::finishCHK() {
    put_xp(ck);
    finishNoLRC();
}

void TCommDrv::Send() {
    if (debugTrace) {
        static const char* digits = "0123456789ABCDEF";
        std::string line = "Send[ '";
        // Frames without a command character (cmd 0, as for MODBUS) show a blank.
        line += cmd ? cmd : ' ';
        line += "' ]:";
        for (int32_t i = 0; i < writeLen; ++i) {
            line += ' ';
            line += digits[FoutBuff[static_cast<size_t>(i)] >> 4];
            line += digits[FoutBuff[static_cast<size_t>(i)] & 15];
        }
        debugTrace(line);
    }
    const int32_t len = writeLen;
    // Rewinding only moves Fdest and clears the counters; the bytes stay in FoutBuff for the write
    // below.
    ResetOutBuff(); // before the write: a failing transport must not leave the message behind
    if (len > 0) SendData(FoutBuff.get(), static_cast<size_t>(len));
}

void TCommDrv::SetBaudIndex(int index) {
    // Refused before the rate is touched, so a bad index leaves the port as it was.
    if (index < 0 || index >= static_cast<int>(BaudIndexTable.size()))
        throw std::out_of_range("baud index " + std::to_string(index) + " out of range");
    SetBaudRateValue(BaudIndexTable[static_cast<size_t>(index)].rate);
}

void TCommDrv::start_zrx_tunnel(char sub) {
    // The command character appears twice, as the command and as the first body byte, followed by
    // the two tunnel bytes and the sub-command; the caller adds the rest and finishes the message.
    start(CMD_IDENTIFY);
    putChar(CMD_IDENTIFY);
    putByte(TUNNEL_MAGIC1);
    putByte(TUNNEL_MAGIC2);
    putChar(sub);
}

void TCommDrv::FeatureRead(uint8_t page, uint16_t offs) {
    // Body: FEATURE_READ, page, offset high byte first and block length, then lrc.
    start(CMD_FEATURE);
    putChar(FEATURE_READ);
    putByte(page);
    putWord(offs);
    putByte(FEATURE_BLOCK_LEN);
    finish();
}

void TCommDrv::FeatureWrite(uint8_t page, uint16_t offs, std::span<const uint8_t, 128> data) {
    // Exactly 128 data bytes, fixed by the span's extent.
    start(CMD_FEATURE);
    putChar(FEATURE_WRITE);
    putByte(page);
    putWord(offs);
    put_xp(data.data(), data.size());
    finish();
}

void TCommDrv::FeatureApply(const uint8_t* data, size_t len) {
    start(CMD_FEATURE);
    putChar(FEATURE_APPLY);
    put_xp(data, len);
    finish();
}

void TCommDrv::sendModbusFrame(std::initializer_list<uint8_t> body) {
    // Written raw: no STX, ETX or DLE escaping, only the body and its CRC.
    ResetOutBuff();
    cmd = 0;
    for (uint8_t b : body)
        put(b);
    const uint16_t crc = crc16(FoutBuff.get(), static_cast<size_t>(writeLen));
    // CRC low byte first, then high: {0x00, 0x07} goes out as four bytes.
    put(static_cast<uint8_t>(crc));
    put(static_cast<uint8_t>(crc >> 8));
    Send();
}

// Broadcast: register 0x8000 := 0x7000 makes a MODBUS probe return to its boot monitor.
void TCommDrv::startMonitorModbus() {
    sendModbusFrame({0x00, 0x06, 0x80, 0x00, 0x70, 0x00});
}
// Slave 1: register 0x8000 := 0x8080.
void TCommDrv::MODBUSReset() {
    sendModbusFrame({0x01, 0x06, 0x80, 0x00, 0x80, 0x80});
}
// Broadcast: coil 0x0013 := off.
void TCommDrv::disableMODBUS() {
    sendModbusFrame({0x00, 0x05, 0x00, 0x13, 0x00, 0x00});
}
// Broadcast: read exception status.
void TCommDrv::readMBStatus() {
    sendModbusFrame({0x00, 0x07});
}

void TCommDrv::startMODBUS() {
    // A framed command with an empty body: STX, command, lrc, ETX.
    start(CMD_MODBUS);
    finish();
}

void TCommDrv::analogWrite(std::string_view text) {
    // The module's RS-485 driver is enabled by RTS; it must stay on until the last character
    // has left the line.
    SetRTS(true);
    SendData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // A fixed hold, since SendData's return does not mean the last character has left the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(ANALOG_RTS_HOLD_MS));
    SetRTS(false);
}

void TCommDrv::analogWdMax() {
    // Each command is its own analogWrite, so RTS drops between them.
    analogWrite("~011\r");
    analogWrite("~0130FF\r");
}

void TCommDrv::analogWdMin() {
    analogWrite("~011\r");
    analogWrite("~013102\r");
}

void TCommDrv::analogWdSet(uint8_t timeoutSeconds) {
    static const char* digits = "0123456789ABCDEF";
    std::string set = "~0131";
    // Two upper-case hex digits: 30 seconds gives "1E", so the command is "~01311E\r".
    set += digits[timeoutSeconds >> 4];
    set += digits[timeoutSeconds & 15];
    set += '\r';
    analogWrite("~011\r");
    analogWrite(set);
}

void TCommDrv::analogKick() {
    analogWrite("~**\r");
}

} // namespace pyrolog::probe
