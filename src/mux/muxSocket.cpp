/*
 * Runs one multiplexer connection on its own reader thread. run connects with retries, reports
 * through the notices and requests the configuration. It then loops reading, feeding the bytes to
 * the frame parser, whose callback onFrame stages serial data per port and passes other frames to
 * OnRxPacket. Staged serial data is delivered under lockReceivers once per read, or earlier when
 * another frame must keep its order. Writes and closing share m_lock, and the statistics calls
 * share m_statsLock.
 */
#include "mux/muxSocket.h"

#include <cstdio>

#include "core/exUtils.h"
#include "core/globals.h"
#include "platform/tick.h"

namespace pyrolog::mux {

namespace {
constexpr uint32_t kConnectAttemptMs = 1000;
constexpr uint32_t kRetryMs = 100;
constexpr uint32_t kNotConnectedAfterMs = 3000;
constexpr uint32_t kReceiveWaitMs = 200;
constexpr uint32_t kStreamTimeoutMs = 500;
constexpr int kConnectWaits = 100;
constexpr uint32_t kConnectWaitMs = 50;
} // namespace

class TMuxSocket::TReaderThread : public platform::TThread {
public:
    explicit TReaderThread(TMuxSocket& owner) : TThread("mux reader"), m_owner(owner) {}

protected:
    void Execute() override { m_owner.run(*this); }

private:
    TMuxSocket& m_owner;
};

TMuxSocket::TMuxSocket(std::string addr, TMuxNotices notices, uint16_t port, bool usb)
    : m_addr(std::move(addr)), m_notices(std::move(notices)), m_port(port), m_usb(usb),
      m_parser([this](TRxBuf& rx) { onFrame(rx); }), m_readBuf(READ_SIZE) {}

TMuxSocket::~TMuxSocket() {
    stopAndJoin();
}

// Returns at once when no thread was started. The thread is joined before the client is closed, so
// run has finished before the socket goes.
void TMuxSocket::stopAndJoin() {
    if (!m_thread) return;
    m_thread->Terminate();
    m_thread->WaitFor();
    m_thread.reset();
    std::lock_guard g(m_lock);
    m_client.close();
}

void TMuxSocket::start() {
    m_thread = std::make_unique<TReaderThread>(*this);
    m_thread->Start();
    // Up to 100 waits of 50 ms, about 5 s in all; the waits are on the terminate event, so a
    // terminate request ends them early.
    for (int i = 0; i < kConnectWaits && !connected(); ++i)
        m_thread->terminateEvent().Wait(kConnectWaitMs);
    // Set only after the wait: data that arrives earlier stays in the socket, because run does not
    // read while m_enabled is false.
    m_enabled = true;
}

void TMuxSocket::startConnecting() {
    m_enabled = true; // the caller has finished with the object: what arrives is processed
    m_thread = std::make_unique<TReaderThread>(*this);
    m_thread->Start();
}

void TMuxSocket::StopThread() {
    if (m_thread) m_thread->Terminate();
}

bool TMuxSocket::stopping(const platform::TThread& self) const {
    return self.Terminated() || core::globals().shuttingDown.load();
}

void TMuxSocket::run(platform::TThread& self) {
    const uint32_t started = platform::GetTickCount();
    // Each failed attempt takes up to 1 s plus two 100 ms waits. Once more than 3 s have passed
    // since run began, every further attempt reports "not connected" again.
    while (!stopping(self)) {
        if (m_client.connect(m_addr, m_port, kConnectAttemptMs)) break;
        self.terminateEvent().Wait(kRetryMs);
        if (platform::GetTickCount() - started > kNotConnectedAfterMs && m_notices.connected)
            m_notices.connected({this, false, m_usb});
        self.terminateEvent().Wait(kRetryMs);
    }
    if (stopping(self)) return;

    m_hasStream = true;
    if (m_notices.connected) m_notices.connected({this, true, m_usb});
    try {
        RequestConfig();
    } catch (const platform::ESocketError& e) {
        fail(e.what());
    }

    while (!stopping(self)) {
        // After fail the client is closed, so the thread only idles in 200 ms steps until it is
        // told to stop.
        if (m_lost) {
            self.terminateEvent().Wait(kReceiveWaitMs);
            continue;
        }
        if (!m_client.waitReadable(kReceiveWaitMs)) continue;
        if (!m_enabled) { // the creator has not finished yet; the data waits in the socket
            self.terminateEvent().Wait(10);
            continue;
        }
        try {
            readAndParse();
        } catch (const platform::ESocketError& e) {
            // A socket error that comes while stopping is not reported as a lost connection.
            if (!stopping(self)) fail(e.what());
        } catch (const std::exception& e) {
            core::logEvent("Unhandled exception in mux reader thread: \"" + std::string(e.what()) +
                           "\" (mux at " + m_addr + ")");
        }
    }
}

void TMuxSocket::fail(const std::string& why) {
    // exchange lets only the first caller close, log and notify; every later call returns at once.
    if (m_lost.exchange(true)) return;
    {
        std::lock_guard g(m_lock);
        m_client.close();
    }
    core::logEvent("Lost the connection to the mux at " + m_addr + ": " + why);
    OnError();
    if (m_notices.lost) m_notices.lost(*this);
}

void TMuxSocket::readAndParse() {
    const size_t n = m_client.read(m_readBuf.data(), READ_SIZE);
    if (n == 0) return;
    ++readCount;
    if (n > OVERLOAD_BYTES && m_notices.overload) m_notices.overload();
    const std::string fault = m_parser.feed(m_readBuf.data(), n);
    // Delivering after feed hands every port's bytes from all frames of this read in one batch.
    deliverSerialData();
    if (!fault.empty())
        core::logEvent("Unhandled exception in mux reader thread: \"" + fault + "\" (mux at " +
                       m_addr + ")");
}

void TMuxSocket::onFrame(TRxBuf& rx) {
    switch (rx.packetType) {
    case ptSerialData: {
        const TSdResult r =
            forEachSubFrame(rx.body(), [&](uint8_t ch, uint16_t offs, uint16_t len) {
                // When the batch refuses the bytes, what is already staged is delivered first and
                // the same bytes are added again.
                if (m_serialData.add(ch, rx.data + offs, len)) return;
                deliverSerialData();
                m_serialData.add(ch, rx.data + offs, len);
            });
        if (r == sdOverflow) {
            // What came before the marker is parsed before the parsers start again.
            deliverSerialData();
            onOverflowMarker();
            core::logEvent("Mux buffer overflow, some readings dropped");
            if (m_notices.dataDropped) m_notices.dataDropped();
        } else if (r == sdTruncated && !m_truncatedLogged) {
            m_truncatedLogged = true;
            core::logEvent("The mux at " + m_addr +
                           " sent serial data shorter than its own length fields; the rest of "
                           "such frames is dropped");
        }
        break;
    }
    case ptNumDevices:
        deliverSerialData(); // the other frames keep their place among the serial data
        // The device count is the frame's third byte, kept only when the frame is long enough to
        // hold it.
        if (rx.len >= 3) numDevices = rx.data[2];
        break;
    case ptTemps:
        deliverSerialData();
        if (rx.len < 8) break; // three 16-bit values are needed
        // The temperatures are passed as the six bytes from offset 2; for example, a frame of len
        // 8 covers bytes 2 to 7.
        rx.dataOffs = 2;
        rx.dataLen = 6;
        OnRxPacket(rx);
        break;
    case ptConfig:
        deliverSerialData();
        rx.dataOffs = 1;
        rx.dataLen = uint16_t(rx.len - 1);
        OnRxPacket(rx);
        break;
    case ptOther:
        break;
    }
}

void TMuxSocket::deliverSerialData() {
    if (m_serialData.empty()) return;
    // The receivers' lock is held until return, so all ports get this batch under one lock.
    const auto receivers = lockReceivers();
    m_serialData.deliver([this](const TRxBuf& rx) { OnRxPacket(rx); });
}

void TMuxSocket::sendRaw(const std::vector<uint8_t>& frame) {
    // Each frame goes out whole under m_lock, so frames from different threads are not
    // interleaved.
    std::lock_guard g(m_lock);
    m_client.writeAll(frame.data(), frame.size(), kStreamTimeoutMs);
}

void TMuxSocket::sendText(const char* text) {
    sendRaw(commandFrame(text));
}

void TMuxSocket::sendBytes(uint8_t channel, const uint8_t* data, size_t length) {
    std::vector<uint8_t> frame;
    appendDataFrame(frame, channel, data, length);
    sendRaw(frame);
}

void TMuxSocket::GetAmbient() {
    if (HasStream()) sendText("T");
}

void TMuxSocket::on_start() {
    std::lock_guard g(m_statsLock);
    for (auto& s : m_temp_stats)
        s.on_start();
}

void TMuxSocket::on_stop() {
    std::lock_guard g(m_statsLock);
    for (auto& s : m_temp_stats)
        s.on_stop();
}

void TMuxSocket::on_ambient(size_t index, double temperature) {
    // Indexes beyond the three sensors are dropped. So are readings outside the open range -10 to
    // 150, and NaN too, since its comparisons fail.
    if (index >= m_temp_stats.size() || !(temperature > -10 && temperature < 150)) return;
    std::lock_guard g(m_statsLock);
    m_temp_stats[index].on_temp(temperature);
}

void TMuxSocket::OnError() {
    std::lock_guard g(m_statsLock);
    for (auto& s : m_temp_stats)
        s.on_disconnect();
}

void TMuxSocket::get_temp_stats(std::vector<std::string>& lines) const {
    static const char* const sections[] = {"[Ambient_1_internal]", "[Ambient_2_aux1]",
                                           "[Ambient_3_aux2]"};
    std::lock_guard g(m_statsLock);
    for (size_t i = 0; i < m_temp_stats.size(); ++i) {
        // Sensors that never reported a non-zero value are left out; each section name follows its
        // sensor's index.
        if (!m_temp_stats[i].good) continue;
        lines.push_back(sections[i]);
        for (auto& l : m_temp_stats[i].gen_strings())
            lines.push_back(std::move(l));
    }
}

} // namespace pyrolog::mux
