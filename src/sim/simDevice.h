#pragma once
// One serial line of stand-in devices: a pseudo-terminal with a probe on it, optionally an
// interface device (ZRX) in front of the probe and an analog-output module on the same line.
// Everything here runs on the host's event-loop thread; the public methods may be called from any
// thread (they hop onto the loop and wait).
#include "sim/simImages.h"
#include "sim/simLog.h"
#include "sim/simLoop.h"
#include "sim/simPty.h"
#include "sim/simSignal.h"
#include "sim/simWire.h"

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace pyrolog::sim {

enum class TFaultKind {
    Silence,         // no reply (command = 0: the whole device goes quiet, stream included)
    Nak,             // NAK instead of the reply
    Late,            // reply `value` ms late
    Garbage,         // `value` noise bytes before each unit sent
    DropLink,        // pty closed now, reopened at the same path after `value` ms
    WrongBaud,       // the device's native speed becomes `value`
    EepromReadError, // EEPROM read answered short by one byte (value 0) or not at all (value 1)
    StreamStop,      // the application stops streaming but keeps answering
    PowerCycle,      // silent for `value` ms, then the power-on state
};
const char* faultName(TFaultKind k);
std::optional<TFaultKind> faultFromName(const std::string& name);

struct TFault {
    TFaultKind kind = TFaultKind::Silence;
    char command = 0; // only replies to this command ('V', 'R'...; 0 = any)
    int count = -1;   // number of times it applies (-1 = until cleared)
    int value = 0;
};

struct TZrxOptions {
    bool probeAttached = true;
    std::map<std::string, std::string> keys{{"log_start", "0"}, {"model", "ZX-200"}};
    double temps[3] = {25.0, 33.0, 34.0};
};

enum class TBaudEmulation { Strict, Garble, Off };

struct TSimDeviceOptions {
    std::string name;
    std::string linkPath;                      // empty: the host picks one in its folder
    std::optional<TSimProbeDescription> probe; // none: a ZRX alone
    std::optional<TZrxOptions> zrx;
    bool analogModule = false;
    bool moduleReplies = false; // the module answers "!01" CR to every string
    TBaudEmulation baud = TBaudEmulation::Strict;
    std::vector<TFault> faults;
};

struct TLoaderRecord {
    std::vector<int> erasedSectors; // erase bits in the order received
    struct TWrite {
        char cmd;
        uint32_t address;
        std::vector<uint16_t> words;
    };
    std::vector<TWrite> writes;
    bool exited = false;
};

class TSimDevice {
public:
    TSimDevice(TSimLoop& loop, TSimDeviceOptions options, SimClock::time_point epoch,
               std::shared_ptr<TSimJsonSink> sink);
    ~TSimDevice();
    TSimDevice(const TSimDevice&) = delete;
    TSimDevice& operator=(const TSimDevice&) = delete;

    const std::string& name() const { return opt_.name; }
    const std::string& portPath() const { return pty_.linkPath(); }
    TSimLog& log() { return log_; }
    TSimState state() const { return stateAtomic_.load(); }

    void setFault(TFault f);
    void clearFaults();
    Bytes eeprom(int n);
    void writeEeprom(int n, uint16_t addr, const Bytes& bytes);
    TSimParams params();
    // The working parameters of a dual-EEPROM probe's second head.
    TSimParams secondHeadParams();
    TLoaderRecord loaderRecord();
    // The feature area of a dual-EEPROM probe (empty for others), and every record the program
    // applied with 'J' 'U', in order.
    Bytes featureArea();
    std::vector<Bytes> featuresApplied();
    std::string zrxValue(const std::string& key);
    uint64_t samplesSent() const { return samples_.load(); }
    uint64_t samplesLate() const { return late_.load(); }

    // Loop-thread start and stop (called by the host).
    bool start();
    void shutdown();

private:
    template <class F> auto sync(F f) -> decltype(f());

    // Line.
    void onReadable(uint32_t events);
    void pollReattach();
    void onBytes(std::span<const uint8_t> bytes);
    void send(Bytes unit, int speed, const std::string& what, bool logIt = true);
    void flush();
    void reply(uint8_t cmd, Bytes unit, const std::string& what, int extraDelayMs = 0);
    TFault* activeFault(TFaultKind k, uint8_t cmd = 0);
    bool speedOk(int hostSpeed, int deviceSpeed) const;
    int probeSpeed() const;
    void dropLink(int ms);

    // Dispatch.
    void onFrame(TFrameReceiver::TFrame& f);
    void onOutside(uint8_t b);
    void onModuleString(const std::string& s);
    void modbusByte(uint8_t b);
    void zrxTunnel(const TCommand& c);
    void probeCommand(const TCommand& c);
    void monitorCommand(const TCommand& c);
    void appCommand(const TCommand& c);
    void softParams(const TCommand& c);
    void tableMessage(const TCommand& c);
    void featureCommand(const TCommand& c);
    void loaderBytes(std::span<const uint8_t> bytes);
    void enterLoader();

    // Probe life.
    void setState(TSimState s);
    void powerOn();
    bool loadParameters();
    void startApplication(int bootMs);
    void startStream(int delayMs);
    void stopStream();
    void streamTick();
    void emitSample(Bytes& out, double t, double dt);
    void modbusTick();
    double currentFor(const TTable& i2t, double t, bool emissivity) const;
    Bytes identifyReply() const;

    TSimLoop& loop_;
    TSimDeviceOptions opt_;
    TSimLog log_;
    TSimPty pty_;
    bool hung_ = true;
    TSimLoop::TimerId reattachTimer_ = 0;
    THostLine host_;
    Bytes out_;
    TSimLoop::TimerId flushTimer_ = 0;
    std::vector<TFault> faults_;
    std::mt19937 noiseRng_{12345};

    TFrameReceiver rx_;
    Bytes modbusBuf_;
    std::string moduleBuf_;
    bool inModule_ = false;
    SimClock::time_point lastModule_{};

    // Probe.
    TSimState state_ = TSimState::Boot;
    std::atomic<TSimState> stateAtomic_{TSimState::Boot};
    TEeproms eeproms_;
    TSimParams ram_, ram2_;
    bool tablesForSecondHead_ = false; // the last soft parameter message addressed the second head
    TCalibration cal1_, cal2_;
    std::map<uint8_t, TTable> pendingTables_;
    Bytes featureArea_;
    std::vector<Bytes> featuresApplied_;
    TSimLoop::TimerId streamTimer_ = 0, bootTimer_ = 0, modbusTimer_ = 0;
    SimClock::time_point streamStart_{};
    uint64_t sampleIndex_ = 0;
    SimClock::time_point nextAmbient_{};
    std::unique_ptr<TSimSignal> signal_;
    std::vector<double> varGroup_;
    bool inPeak_ = false;
    std::vector<double> peakSamples_;
    float lastPeakT_ = -1e9f;
    float pairFirst_ = 0;
    float ambient_ = 31.0f, ambient2_ = 38.0f;
    double lastT_ = 0;
    std::atomic<uint64_t> samples_{0}, late_{0};

    // Loader.
    Bytes loaderBuf_;
    SimClock::time_point loaderLast_{};
    std::set<int> erased_;
    std::map<uint32_t, uint16_t> flash_;
    TLoaderRecord loaderRec_;

    // ZRX.
    std::map<std::string, std::string> zrxCurrent_, zrxStored_, zrxDefaults_;
    SimClock::time_point zrxBusyUntil_{};
};

} // namespace pyrolog::sim
