#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dataPoint.h"
#include "data/exBuffers.h"
#include "firmware/LoaderTimings.h"
#include "params/alg_ratio.h"
#include "params/prbDlCalibrationTab.h"
#include "params/prbParams.h"
#include "platform/events.h"
#include "platform/thread.h"
#include "probe/CommPrtDrv.h"
#include "probe/monitorLock.h"
#include "probe/prbCommBase.h"
#include "probe/probeFeatures.h"
#include "probe/probeLink.h"
#include "probe/probeSnapshot.h"
#include "probe/receiveGate.h"
#include "probe/storeReport.h"
#include "probe/threadList.h"
#include "probe/timedLock.h"

namespace pyrolog::firmware {
class FirmwareUpdate;
}

namespace pyrolog::platform {
class TMessageTarget;
}

// The worker thread that serves one probe link: it opens the link, finds out what answers,
// downloads calibration and parameters, starts the measurement stream, watches that readings keep
// coming, reconnects when they stop, and carries out the requests posted to it.
namespace pyrolog::probe {

class SerialPump;

// The window messages a probe thread posts: see probeSnapshot.h.

// Requests posted to a probe thread; lParam points to the requester's TCallbackData.
inline constexpr uint32_t TM_SAVE_PARAMS_RAM = 0x801A;
inline constexpr uint32_t TM_SAVE_PARAMS_ROM = 0x801B;
inline constexpr uint32_t TM_CHANGE_RATE = 0x801C;
inline constexpr uint32_t TM_UPLOAD_CALIBRATION = 0x801E;
inline constexpr uint32_t TM_UPDATE_FIRMWARE = 0x801F;
inline constexpr uint32_t TM_ZRX_READ_AMBIENTS = 0x8020; // no record
inline constexpr uint32_t TM_ZRX_GET_KEY = 0x8021;
inline constexpr uint32_t TM_ZRX_SET_KEY = 0x8022;
inline constexpr uint32_t TM_ZRX_SAVE = 0x8023;
inline constexpr uint32_t TM_ZRX_RESET = 0x8024;
inline constexpr uint32_t TM_DUMP_EEPROM = 0x8027;
inline constexpr uint32_t TM_END_THREAD = 0x8028;

// Why a display channel is told about its probe's parameters.
using TGraphBufferCallback = std::function<void(const params::TProbeParams&, TCallbackReason)>;

// Errors of the probe thread outside the communication errors of the link.
class ETerminate : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class TimeoutException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class BadKeyException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EUploadFileInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A store or transfer that did not complete while the probe measures again: the thread goes on,
// the report says what the probe holds.
class StoreIncompleteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TProbeCommBase;

// A request record, owned by the requester, handed over with a thread message.
struct TCallbackData {
    platform::TMessageTarget* notify = nullptr; // progress goes here
    TProbeCommBase* prb = nullptr;
    std::string msg;
    void* graphParams = nullptr;
    float rate = 0;
    std::string filename, key, result;
    platform::TEvent* evt = nullptr; // set when the request ends, also on failure
    bool boolResult = false;
    bool except = false; // the operation failed; `result` then holds the reason
    uint8_t* buf_ptr = nullptr;
    int32_t eep_num = 0;
    std::vector<uint8_t> image; // an EEPROM dump: the probe thread's image, handed over whole
};

// Where the EEPROM images lie: four big-endian words at the header address of each EEPROM.
struct TEEDataHeader {
    uint16_t calAddr = 0, calSize = 0, parAddr = 0, parSize = 0;
};

// Where a parameter table of len bytes goes: at the end of the EEPROM with at least one byte to
// spare, aligned down to a page.
uint32_t paramTableAddress(uint32_t eepromSize, uint32_t pageSize, uint32_t len);

// The EEPROM write in progress: written by the probe thread, read by the progress window.
struct TWriteContext {
    std::atomic<bool> active{false};
    std::atomic<uint32_t> total{0}, sofar{0};
};

// What a probe thread needs of the program around it; every member may be empty.
struct ProbeEnvironment {
    // Posts a window message to the main window (0x800E, 0x8012).
    std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)> postToMain;
    // The first probe rate of a program run becomes the graph rate; true when this call set it.
    std::function<bool(double userRate)> offerGraphRate;
    // An error that ended the thread, for the user (the thread has logged it already).
    std::function<void(TProbeCommBase& thread, const std::string& message)> reportError;
    // Every problem the thread logs (a port that cannot be opened, a probe that does not answer),
    // for a front end that shows it; called on the probe thread or the link's receive thread.
    std::function<void(const std::string& message)> reportProblem;
    TThreadCounter* threadCounter = nullptr;
    // How long a firmware update waits for the probe's loader (the probe's own times).
    firmware::LoaderTimings loaderTimings{};
};

class TProbeCommBase : public platform::TThread, public TPacketHandlerOwner {
public:
    TProbeCommBase(std::string PortName, platform::TEvent* baud_event, int32_t index,
                   std::unique_ptr<TProbeLink> link, ProbeEnvironment env);
    ~TProbeCommBase() override;

    // Starts the thread; the thread counter counts it from here, so a close-down right after the
    // start waits for it.
    void Start();

    // Queries, from any thread.
    std::string ID() const;
    TCommStatusCode getState() const { return State.load(); }
    const char* stateText() const { return probe::stateText(getState()); }
    bool online() const { return getState() == csRunning; }
    // A firmware update stopped part-way: the probe waits in its flash loader for the update to
    // be started again (the only request the thread takes meanwhile).
    bool inFlashLoader() const;
    bool IsTerminated() const { return Terminated(); }
    bool imux() const { return false; }
    void changeState(TCommStatusCode newState);
    // The probe as published last by its thread; any thread, never null.
    ProbeSnapshotPtr snapshot() const;
    // Publishes the probe as it is now (identity, state, a copy of Params1): on the probe thread,
    // which alone writes what is copied, or before the thread starts.
    void publishSnapshot();
    uint16_t getServiceModeReg() const;
    double GetrateRatio() const;
    double UserRate() const;
    void copyI2T(params::TI2TTable& table) const;
    void copyI2T2(params::TI2TTable& table) const;
    void copyI2T_Z(params::TI2TTable& table) const;
    void copyI2T2_Z(params::TI2TTable& table) const;
    // The program's "Apply to Graph/Log Data" switch of a dual-wavelength probe (not a probe
    // setting): the thread takes it into its parameters with the next store request (RAM or
    // EEPROM), which also keeps it in the configuration for this serial number.
    bool Getapply_dwl_user_e() const { return snapshot()->params->applyUserEmissToGraph; }
    void Setapply_dwl_user_e(bool v) { m_applyUserE = v ? 1 : 0; }
    params::TProbeParams* getDeferredParams() { return deferredParams.get(); }
    void setDeferredParams(const params::TProbeParams& p);
    void FlagDelay() { addDelay = true; }
    platform::TEvent& GetStartMonEvent() { return Startmon_event; }
    void SetBaudChangeEvent(platform::TEvent* e) { Baudchange_event = e; }
    int32_t Getpercent_complete() const;
    int32_t upload_percent_complete() const { return 0; }
    bool lockThread(uint32_t timeoutMs);
    void unlockThread();
    // Ends the thread: the run loop and every wait wake at once.
    void kill();
    // The transport's receive callback, on the transport's thread.
    void OnReceiveData(TCommDrv* sender, const uint8_t* data, size_t size);

    // Analog output module watchdog (RS-485 module on the probe's serial line).
    void wd_max(bool force);
    void wd_min(bool force);
    void wd_set();

    // Packet dispatcher hooks.
    bool repeatMarkerActive() const override;
    void deliverReading() override {}
    virtual void onAmbient() {}

    // Identification and start-up, on the probe thread.
    virtual void detectProbe();
    bool identify();
    void recoverLink();
    void readMonitorIdentity();
    void enterMonitor();
    void jumpTo(uint16_t address);
    void startApplication();
    void prepareTransfer();
    bool stopStreaming();
    void startStreaming();
    void readAppAddress();
    void readPageInfo();
    void readDataHeader(TEEDataHeader& header, int eeprom);
    void downloadCalibration(int eeprom);
    void initializeProbe();
    // The feature records of a dual-EEPROM probe: read at start-up into Params1, applied to the
    // running probe with a RAM store, written to the feature area with an EEPROM store. Nothing
    // is sent while the program keeps no feature records (TGlobals::noFeatureRecords).
    void readFeatures();
    void applyFeatures();
    void writeFeatures();

    // Parameters to the running probe's RAM, with its lookup tables (requests 0x801A, 0x801C).
    // A store the probe does not take whole raises StoreIncompleteError once the probe streams
    // again; one the link breaks off raises TProbeCommError. Both say what the probe holds.
    void saveParamsToRAM(const params::TProbeParams& params);
    // Each step the probe acknowledges (or not) goes into `report` under `head` + its name.
    bool sendParamsToRam(const std::vector<uint8_t>& message, bool dualHead,
                         const params::TProbeParams& params, StoreReport* report = nullptr,
                         const std::string& head = {});
    bool sendTables(const params::TProbeParams& params, StoreReport* report = nullptr,
                    const std::string& head = {});
    bool sendTable(char code, const params::TLookupTable& table, bool invert);
    void changeRate(double rate);

    // Memory transfers through the boot monitor.
    void readBlock(uint16_t addr, int eeprom, uint8_t len);
    void readEeprom(uint8_t* dest, uint32_t addr, uint32_t len, int eeprom);
    // The whole EEPROM eepnum, read through the boot monitor; the probe measures again after it.
    std::vector<uint8_t> DumpEEPROM(int eepnum);
    // One exchange of a transfer. When the port hangs up meanwhile it is opened again, the probe
    // brought back to its boot monitor and the exchange repeated (a page read or written twice
    // holds the same bytes); TProbeCommError when the port stays gone.
    void surviveHangUps(const std::function<void()>& exchange);
    // After a transfer that stopped part-way: the probe streams again, with its application
    // started anew and (with `reread`) its tables and parameters read again as at start-up.
    // False with the reason in `why` when it could not be brought back; ETerminate passes.
    bool measureAgain(bool reread, std::string& why);
    // One page (EEPROM_PAGESIZE bytes from data) at the page holding addr.
    void writePage(const uint8_t* data, uint32_t addr, int eeprom);
    // Any range: partial pages at either end keep the bytes around the range.
    void writeEeprom(const uint8_t* src, uint32_t addr, uint32_t len, int eeprom);
    // writeEeprom's pages; `remaining` counts down as pages are acknowledged.
    void writeRange(const uint8_t* src, uint32_t addr, uint32_t& remaining, int eeprom,
                    std::vector<uint8_t>& buffer);
    void writeDataHeader(const TEEDataHeader& header, int eeprom);
    void prepareUpload();
    // With a report, the data go into it as `dataStep` and the header as "EEPROM n data header".
    void uploadToEeprom(const uint8_t* data, uint32_t len, bool goRunning, bool writeHeader,
                        int eeprom, uint32_t address, StoreReport* report = nullptr,
                        const std::string& dataStep = {});
    // Places a parameter table at the end of the EEPROM and points the data header at it.
    void writeParamTable(const uint8_t* data, uint32_t len, bool goRunning, int eeprom,
                         StoreReport* report = nullptr);
    // Parameters into EEPROM (request 0x801B).
    void saveParamsToROM(const params::TProbeParams& params);
    // kind 0: store params; 3: a calibration upload file; 4: an application file (S-records).
    void romOperation(const params::TProbeParams* params, int kind, const std::string& filename);
    // Programs a firmware file: V9 probes through their loader, older ones by writing the
    // application into the code EEPROM (request 0x801F).
    void updateFirmware(const std::string& filename);

    // Interface device (tunnel) operations, on the probe thread.
    std::string zrxReply(const std::string& expect, bool wantValue, uint32_t timeoutMs);
    std::string zrxRead(const std::string& key, bool optional);
    bool zrxWrite(const std::string& key, const std::string& value);
    void zrxTunnelK();
    void zrxSave();
    void zrxReset();
    void zrxReadAmbients();

    // Time in ms without readings after which the probe is reconnected.
    uint32_t dataTimeout() const;
    // Time in ms without readings that makes an outage: two and a half reading periods, at
    // least a second. Shorter than dataTimeout(), so that a silence is noticed before the
    // probe is reconnected.
    uint32_t outageThreshold() const;

    // Reading decoding, on the receive thread.
    float emissivityForReading(const core::TDataPointV3& r) const;
    static float lastVarSample(int32_t n, double sum, double mean);
    // Packets that could not be decoded or delivered; each kind is logged once.
    uint32_t decodeErrors() const { return m_decodeErrors.load(); }

    // Fields, as the rest of the program reads them.
    std::string Corvane_serial_number;
    platform::TEvent killEvent{true, false};
    platform::TMessageTarget* notifyHandle = nullptr;
    std::unique_ptr<params::TProbeParams> deferredParams;
    std::atomic<bool> stopping{false};
    // The parameter record the thread works with: written by the probe thread under the parser's
    // lock, read by the decoder under it. Every other thread reads snapshot()->params.
    std::unique_ptr<params::TProbeParams> Params1;
    std::unique_ptr<params::TCalTables> CalTablesY, CalTablesZ;
    int32_t myActive = 0;
    double lastRawReal1 = 0, lastRawReal2 = 0;
    // Dual-wavelength state: dualWavelength, loss factors, last ratio, crossover and quality
    // algorithms.
    params::TDwlState dwl;
    int32_t EEPROM_PAGESIZE = 128;
    int32_t EEPROM_SIZE = 0x10000;
    int32_t EEPROM_HEADER_ADDR = 0;
    TWriteContext write_context;
    TCommDrv* commPort = nullptr; // owned by the link
    std::unique_ptr<TPacketHandler> parser;
    std::atomic<TCommStatusCode> State{csConnecting};
    bool haveProbeRate = false;
    std::atomic<bool> addDelay{false};
    uint32_t startTicks = 0;
    platform::TEvent Startmon_event{false, false};
    platform::TEvent* Baudchange_event = nullptr;
    double sum_temps = 0;
    uint32_t points_since_peak = 0;
    bool first_var = true;
    int32_t channelID = 0;
    // The interface device's three temperatures: written on the receive thread, read anywhere.
    std::atomic<double> zrxTemps[3] = {0.0, 0.0, 0.0};
    int32_t portNumber = 0;
    core::TDataPointV3 reading; // the reading being decoded and delivered
    std::string user_serial_number;
    std::string PortName, dispName;
    uint16_t appAddr = 0, eepromPageSize = 0, eepromEndAddr = 0;
    std::atomic<int32_t> probe_connect_count{0};
    TEEDataHeader eeDataHeader, eeDataHeaderZ;
    bool supports_features = true;
    TFeatureList features; // on the probe thread only
    float minTemp = 0, maxTemp = 0;
    std::atomic<bool> is_zrx{false};
    std::string model_string;
    // The last readings for the statistics window (100 samples).
    data::TAverageBuffer avgBuffer{100};
    // Told whenever parameters were loaded from or stored to the probe; set before Start.
    TGraphBufferCallback graphBuffer_callback;

protected:
    void Execute() override;

    // Called with every application packet on the receive thread; the reading decoder overrides.
    virtual void onAppPacket(TPacketParserBase& parser);
    virtual void onMonPacket(TPacketParserBase& parser);
    virtual void onModbusPacket(TPacketParserBase& parser);

    // Waits, all waking on the kill event and on the program shutting down.
    void waitKill(uint32_t ms);
    // The probe's line carries one exchange (a message and the wait for its reply) at a time.
    // The probe thread holds it while it works and lets go only while it waits idle in its run
    // loop; an exchange from another thread takes it for its message and reply.
    using LineLock = std::unique_lock<TimedLock>;
    TimedLock m_lineLock;
    bool waitEventFor(platform::TEvent& event, uint32_t timeoutMs,
                      const std::function<bool()>& pred);
    bool waitAck(uint32_t ms);
    bool waitMonPacket(uint32_t ms);
    // TLinkLostError when the link's port was closed under the thread.
    void checkLink() const;
    // The last monitor packet: its header (STX, ACK or NAK) and payload.
    uint8_t lastMonHeader();
    std::vector<uint8_t> lastMonPayload();

    void sendCommand(char command);
    void kickWatchdog();
    bool analogWatchdogActive() const;
    bool multiplexed() const { return m_link->multiplexed(); }
    void logError(const std::string& message) const;
    // "COM3 (SN12345)": the probe as a store report names it.
    std::string probeName() const;
    void postProgress(int percent);
    void finishRequest(TCallbackData* cbd, const std::string& failure);

    void decodeAmbient(TPacketParserBase& p);
    void decodeOneValue(TPacketParserBase& p);
    void decodeTwoValues(TPacketParserBase& p);
    void finishReading(bool crossover);
    void decodeFailed(uint8_t kind, const char* what);

    // Outages. On the receiving thread, with the first reading of each chunk received (`now`:
    // the chunk's time): a reading after a silence ends the outage, which is logged with its
    // length, and the next time stamp is taken from the clock.
    void noteReading(uint32_t now);
    // On the probe thread: readings stopped longer than outageThreshold(), or (`reconnecting`)
    // the probe is about to be reconnected for want of readings: an outage begins.
    void noteSilence(bool reconnecting);
    // On the probe thread, around a request that stops the stream on purpose (a store, an
    // upload, a dump): the pause it makes is no outage, but the time stamps after it follow
    // the clock.
    void requestPause(bool on);

private:
    void connectLoop();
    void runLoop(LineLock& line);
    // While the probe sits in its flash loader: waits for a new firmware update, refusing every
    // other request, until an update ends without leaving the probe there. The line stays taken.
    void waitInLoader();
    void closeTasks();
    void handleMessage(const platform::TThreadMessage& m, bool& leaveRunLoop);
    void readParamTable(const TEEDataHeader& header, int eeprom, params::TProbeParams& into,
                        const params::TCalTables& tables);
    params::TCalTables& tablesFor(int eeprom);
    // Rebuilds what the decoder derives from the parameters; under the dispatcher's lock.
    void rebuildEmissTables();
    void rebuildRatioTables();

    std::unique_ptr<TProbeLink> m_link;
    ProbeEnvironment m_env;
    MonitorLock m_monitorLock;
    // The link's receive callback passes through it; closed before the link is released.
    std::shared_ptr<ReceiveGate> m_receiveGate = std::make_shared<ReceiveGate>();
    // The flash update; while it listens, received bytes go to it instead of the parser.
    std::unique_ptr<firmware::FirmwareUpdate> m_firmware;
    bool m_closed = false;
    bool m_invalidLogged = false;
    mutable std::mutex m_snapshotLock; // guards m_snapshot, the pointer only
    std::atomic<int> m_applyUserE{-1}; // -1: no new value since the last store
    void takeApplyUserE();
    ProbeSnapshotPtr m_snapshot;
    std::atomic<uint32_t> m_decodeErrors{0};
    // Guards the outage fields: written by the receiving thread and the probe thread.
    mutable std::mutex m_outageLock;
    bool m_haveReading = false, m_lost = false, m_requestPause = false;
    uint32_t m_lastReadingTick = 0;
    int m_outages = 0;
    uint64_t m_outageMs = 0;
    uint32_t m_lastOutageMs = 0;
    int64_t m_lostSinceMs = 0;
    uint64_t m_outageChange = 0;    // counts every change of the fields above
    uint64_t m_outagePublished = 0; // the change the published snapshot holds (probe thread)
    std::atomic<uint32_t> m_decodeKindsLogged{0};
};

// The main window's per-reading callback: the thread and its reading, or none when the reading
// is not to be recorded (a peak-only recording between peaks).
using TUserCallback = std::function<void(TProbeComm* thread, const core::TDataPointV3* reading)>;

// The probe thread as the program uses it: delivery of readings to one user callback, the last
// values received, and conversions through the probe's calibration.
class TProbeComm : public TProbeCommBase {
public:
    TProbeComm(std::string PortName, int32_t index, TUserCallback callback,
               platform::TEvent* baud_event, std::unique_ptr<TProbeLink> link, ProbeEnvironment env,
               TThreadList* registry);
    // Ends and joins the thread before the members its receive path uses go.
    ~TProbeComm() override;

    void SetuserCallBack(TUserCallback callback);
    // Called on the receiving thread once a chunk whose readings went to the user callback is
    // parsed, before the callback lock is let go: what the callback kept back for the chunk's
    // end goes on here.
    using ChunkEndCallback = std::function<void(TProbeComm& thread)>;
    void setChunkEndCallback(ChunkEndCallback callback) {
        std::lock_guard g(m_userLock);
        m_chunkEnd = std::move(callback);
    }
    // In the user callback: the reading belongs to a chunk, and the chunk-end callback follows.
    bool inChunk() const { return m_chunkReadings; }
    // Returns once no reading callback of this thread is running.
    void waitForCallback() { std::lock_guard g(m_userLock); }
    // The last values received, as one snapshot: safe from any thread.
    double GetambientTempC() const;
    double getLastTemperature(bool z) const;
    void getDataPointWithPeak(core::TDataPointV3& dp) const;
    // The last reading as decoded, without the peak or mean substitutions.
    core::TDataPointV3 getLastReading() const { return lastValues().reading; }
    uint32_t getLastReadingTime() const;
    double getLastCurrent() const;
    double getLastCurrent2() const;
    double getLastRawReal1() const;
    double getLastRawReal2() const;
    void GoToModbus();
    void ModbusReset();

    float RatioForTemp(double tempC) const;
    float TempForRatio(double ratio) const;
    double currentForTemp(int converter, int channel, bool no_emiss, double tempC);
    double tempForCurrent(bool z, double current);
    void ApplyNewSlope(double slope);
    // Before the graph rate changes: does this probe's rate have to follow?
    bool NeedRateChange(double graphRate, bool allowMultipleRates) const;
    // The rule behind it for a probe running at `probeRate`; raises for a graph rate slower than
    // one reading a fortnight.
    static bool rateDiffers(double graphRate, double probeRate, bool allowMultipleRates);
    bool NeedTypeChange() const { return false; }
    void attach(void*) {}
    void detach(void*) {}
    void doAveraging(bool avg, bool minMaxInSample_param);

    // Interface device, from the caller's thread while the probe runs or only the device answers
    // (zrx_tunnel_ok): these compose on the probe's port and wait for the reply themselves.
    bool zrx_tunnel_ok() const;
    void zrx_identify();
    void zrx_send_analog(double ma);
    bool zrx_revert();
    bool zrx_default();
    // Interface device, carried out by the probe thread (0x8020..0x8024); the caller waits.
    std::string zrx_get_value(const std::string& keyname, bool discover = false);
    bool zrx_set_value(const std::string& keyname, const std::string& value);
    bool zrx_save();
    bool zrx_reset();
    void request_zrx_read_ambients();
    void ClearAverages() { avgBuffer.ClearAverages(); }

    void deliverReading() override;
    void chunkParsed() override;

    uint32_t timestamp = 0;
    double incr = 0; // ms per reading; fractional so that the time base does not drift
    bool getStartTime = true;
    std::atomic<bool> averaging{false};
    // The graph records only peaks: readings between peaks go to the callback without data.
    std::atomic<bool> saveOnlyPeaks{false};
    // Readings taken while no run is active (the virtual probes take them), on the receiving
    // thread. Set from any thread: a call in progress keeps the sink it started with.
    using IdleReadingSink =
        std::function<void(TProbeComm& thread, const core::TDataPointV3& reading)>;
    void setIdleReadingSink(IdleReadingSink sink);
    void* cbData = nullptr;

private:
    std::mutex m_idleSinkLock;
    IdleReadingSink m_idleSink;
    // The last values received; written by the receive thread, read by the window.
    struct LastValues {
        core::TDataPointV3 reading;
        double temperature = 0, temperature1 = 0, temperature2 = 0, current = 0, current2 = 0,
               peakTemp = 0, mean = 0, rawReal1 = 0, rawReal2 = 0;
        uint32_t readingTime = 0;
        bool swlXo = false;
    };
    LastValues lastValues() const;
    // At a chunk's end: its last values become the ones read, and the chunk-end callback runs.
    void endChunk();
    // A tunnel request handed to the probe thread; kept until the thread has finished with it,
    // also when the caller stopped waiting.
    struct ZrxRequest {
        TCallbackData cbd;
        platform::TEvent done{true, false};
    };
    // Posts the request and waits up to timeoutMs; null when the wait timed out.
    const TCallbackData* runZrxRequest(uint32_t message, const std::string& key,
                                       const std::string& value, uint32_t timeoutMs);
    // Takes the line, composes the tunnel message and hands the line back held: the caller's
    // wait for the reply stays part of the exchange.
    [[nodiscard]] LineLock composeTunnel(char sub, const std::string& args);
    // How long a caller waits for the probe thread to let go of the line (an identification of
    // the interface device takes a few hundred ms, a store or a dump longer: those are refused).
    static constexpr uint32_t lineWaitMs = 3000;
    std::mutex m_zrxLock;
    std::vector<std::unique_ptr<ZrxRequest>> m_zrxRequests;

    mutable std::mutex m_lastLock;
    LastValues m_last;
    TThreadList* m_registry;
    std::mutex m_userLock;
    TUserCallback FUserCallback;
    double m_timeAcc = 0;
    // The receiving thread's: the callback lock, taken with the first reading of a chunk in a run
    // and held to the chunk's end; the chunk whose first reading was noted for the outages.
    std::unique_lock<std::mutex> m_chunkUser{m_userLock, std::defer_lock};
    uint64_t m_notedChunk = 0;
    // The receiving side's: the last values as the readings so far made them, published as
    // m_last with each reading, inside a chunk once at its end; whether the chunk being parsed
    // changed them, and whether the user callback took readings of it.
    LastValues m_chunkLast;
    bool m_chunkLastSet = false;
    bool m_chunkReadings = false;
    ChunkEndCallback m_chunkEnd;
};

} // namespace pyrolog::probe
