#include "probe/prbCommThread.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "firmware/FirmwareUpdate.h"
#include "platform/mainThread.h"
#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"
#include "probe/prbCommDetail.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

const char* stateText(TCommStatusCode state) {
    static const char* const texts[] = {"Invalid",  "Searching", "No probe",      "Present",
                                        "Download", "Running",   "Paused",        "Upload",
                                        "Error",    "Bad file",  "ZRX (no probe)"};
    return state <= csZRx ? texts[state] : "Unknown";
}

// ---- probe thread

TProbeCommBase::TProbeCommBase(std::string portName, TEvent* baud_event, int32_t index,
                               std::unique_ptr<TProbeLink> link, ProbeEnvironment env)
    : platform::TThread("probe " + portName), m_link(std::move(link)), m_env(std::move(env)) {
    PortName = upper(std::move(portName));
    dispName = PortName;
    Baudchange_event = baud_event;
    channelID = index;
    portNumber = index;
    myActive = int32_t(1u << (static_cast<uint32_t>(index) % 32));
    parser = std::make_unique<TPacketHandler>(
        this, [this](TPacketParserBase& p) { onModbusPacket(p); },
        [this](TPacketParserBase& p) { onAppPacket(p); },
        [this](TPacketParserBase& p) { onMonPacket(p); });
    const std::string tableName = " Table for Probe #" + Corvane_serial_number + " on " + PortName;
    CalTablesY = std::make_unique<params::TCalTables>(tableName);
    CalTablesZ = std::make_unique<params::TCalTables>(tableName);
    Params1 = std::make_unique<params::TProbeParams>("on " + PortName);
    // The update sends on this thread, through whatever transport the link has open.
    m_firmware = std::make_unique<firmware::FirmwareUpdate>(
        [this](const uint8_t* d, size_t n) { return commPort ? commPort->SendData(d, n) : 0; },
        PortName, m_env.loaderTimings);
    State = csConnecting;
    publishSnapshot();
}

TProbeCommBase::~TProbeCommBase() {
    kill();
    WaitFor();
}

void TProbeCommBase::Start() {
    if (Started()) return;
    if (m_env.threadCounter) m_env.threadCounter->Inc();
    try {
        TThread::Start();
    } catch (...) {
        if (m_env.threadCounter) m_env.threadCounter->Dec();
        throw;
    }
}

std::string TProbeCommBase::ID() const {
    return snapshot()->id();
}

void TProbeCommBase::changeState(TCommStatusCode newState) {
    const TCommStatusCode old = State.exchange(newState);
    if (old != newState && newState == csProbePresent) ++probe_connect_count;
    publishSnapshot();
}

void TProbeCommBase::publishSnapshot() {
    auto s = std::make_shared<ProbeSnapshot>();
    s->portName = PortName;
    s->displayName = dispName;
    s->link = m_link && m_link->multiplexed() ? PortName + "@" + m_link->displayName() : PortName;
    s->channel = channelID;
    s->serial = user_serial_number;
    s->model = model_string;
    s->zrx = is_zrx;
    s->state = State;
    s->connectCount = probe_connect_count;
    {
        std::lock_guard g(m_outageLock);
        s->outages = m_outages;
        s->outageMs = m_outageMs;
        s->lastOutageMs = m_lastOutageMs;
        s->lostSinceMs = m_lostSinceMs;
        m_outagePublished = m_outageChange;
    }
    auto copy = std::make_shared<params::TProbeParams>("on " + PortName);
    copy->Assign(*Params1);
    copy->applyUserEmissToGraph = Params1->applyUserEmissToGraph; // not part of a record's copy
    s->params = std::move(copy);
    std::lock_guard g(m_snapshotLock);
    m_snapshot = std::move(s);
}

ProbeSnapshotPtr TProbeCommBase::snapshot() const {
    std::lock_guard g(m_snapshotLock);
    return m_snapshot;
}

uint16_t TProbeCommBase::getServiceModeReg() const {
    return static_cast<uint16_t>(Params1->FDebugFlags1 | (Params1->FDebugFlags2 << 8));
}

double TProbeCommBase::GetrateRatio() const {
    // Derived from both rates as they are now: a ratio stored in the record goes stale when
    // the record is read from the probe or the graph rate changes before the probe has a rate.
    const double rate = Params1->FuserRate;
    return rate > 0 ? params::TProbeParams::graphUserRate() / rate : 0;
}

double TProbeCommBase::UserRate() const {
    return core::globals().userRateChosen ? Params1->FuserRate : 1.0;
}

void TProbeCommBase::copyI2T(params::TI2TTable& t) const {
    CalTablesY->chans[0]->I2T->Copy(t);
}
void TProbeCommBase::copyI2T2(params::TI2TTable& t) const {
    CalTablesY->chans[1]->I2T->Copy(t);
}
void TProbeCommBase::copyI2T_Z(params::TI2TTable& t) const {
    if (CalTablesZ) CalTablesZ->chans[0]->I2T->Copy(t);
}
void TProbeCommBase::copyI2T2_Z(params::TI2TTable& t) const {
    if (CalTablesZ) CalTablesZ->chans[1]->I2T->Copy(t);
}

void TProbeCommBase::takeApplyUserE() {
    const int v = m_applyUserE.exchange(-1);
    if (v < 0) return;
    {
        auto g = parser->lock();
        Params1->applyUserEmissToGraph = v != 0;
    }
    publishSnapshot();
}

void TProbeCommBase::setDeferredParams(const params::TProbeParams& p) {
    auto copy = std::make_unique<params::TProbeParams>("deferred on " + PortName);
    copy->Assign(p);
    deferredParams = std::move(copy);
}

int32_t TProbeCommBase::Getpercent_complete() const {
    if (write_context.active && write_context.total > 0)
        return static_cast<int32_t>(
            std::nearbyint(100.0 * write_context.sofar / write_context.total));
    return m_firmware->percent();
}

bool TProbeCommBase::lockThread(uint32_t timeoutMs) {
    return m_monitorLock.tryLockFor(timeoutMs);
}

void TProbeCommBase::unlockThread() {
    if (!m_monitorLock.unlock())
        logError("monitor lock released by a thread that does not hold it");
}

void TProbeCommBase::kill() {
    m_firmware->cancel();
    queue().post(TM_END_THREAD);
    killEvent.Set();
    Terminate();
}

void TProbeCommBase::OnReceiveData(TCommDrv*, const uint8_t* data, size_t size) {
    if (stopping) return;
    if (m_firmware->listening()) {
        m_firmware->deliver(data, size);
        return;
    }
    try {
        parser->ParseBytes(data, size);
    } catch (const std::exception& e) {
        // A broken packet must not end the link; the dispatcher has already resynchronised.
        logError(e.what());
    }
}

bool TProbeCommBase::repeatMarkerActive() const {
    // Like every reading, a repeat counts only once start-up has decoded a first reading.
    return getState() == csRunning && Params1->FPeakMode && Params1->FuserRate >= 1000.0;
}

void TProbeCommBase::logError(const std::string& message) const {
    core::logEvent(dispName + ": " + message);
    if (m_env.reportProblem) m_env.reportProblem(message);
}

// ---- thread body

void TProbeCommBase::Execute() {
    // Counted since Start; every way out of here counts the thread off.
    struct CountOff {
        TThreadCounter* counter;
        ~CountOff() {
            if (counter) counter->Dec();
        }
    } countOff{m_env.threadCounter};
    LineLock line(m_lineLock);
    // Named before the receive thread starts: its log lines read the name.
    dispName = m_link->displayName();
    publishSnapshot();
    commPort = m_link->open([this, gate = m_receiveGate](TCommDrv* s, const uint8_t* d, size_t n) {
        gate->pass([&] { OnReceiveData(s, d, n); });
    });
    m_firmware->setHooks(m_link->firmwareHooks());
    try {
        while (!Terminated() && !shuttingDown()) {
            if (m_firmware->leftInLoader()) {
                waitInLoader();
                continue;
            }
            connectLoop();
            runLoop(line);
        }
    } catch (const ETerminate&) {
        stopping = true;
    } catch (const std::exception& e) {
        stopping = true;
        logError(e.what());
        if (m_env.reportError) m_env.reportError(*this, e.what());
    }
    closeTasks();
}

void TProbeCommBase::connectLoop() {
    if (commPort) commPort->Disconnect();
    changeState(csConnecting);
    if (!multiplexed()) wd_max(true);
    for (;;) {
        if (shuttingDown() || killEvent.IsSet()) throw ETerminate("terminate");
        if (commPort && commPort->Connect()) {
            m_invalidLogged = false;
            try {
                detectProbe();
                if (getState() != csZRx) initializeProbe();
                return;
            } catch (const ETerminate&) {
                throw;
            } catch (const std::exception& e) {
                logError(e.what());
                commPort->Disconnect();
                changeState(csNoProbe);
                waitKill(1000);
            }
        } else {
            if (!m_invalidLogged) {
                // Retried every second: the log gets the first failure of a series only.
                logError("cannot open the port" + (commPort && !commPort->LastError().empty()
                                                       ? ": " + commPort->LastError()
                                                       : std::string()));
                m_invalidLogged = true;
            }
            if (commPort) commPort->Disconnect();
            changeState(csInvalid);
            waitKill(1000);
        }
    }
}

uint32_t TProbeCommBase::dataTimeout() const {
    if (Params1->FsendAmbient) return 3000;
    const double rate = Params1->FuserRate;
    if (!(rate > 0)) return 3000;
    const double ms = std::nearbyint((Params1->FVarMode ? 3.0 : 1.0) / rate * 1000.0);
    return ms > 3000.0 ? (ms > 4.0e9 ? 4000000000u : static_cast<uint32_t>(ms)) : 3000u;
}

void TProbeCommBase::runLoop(LineLock& line) {
    uint32_t lastData = GetTickCount();
    uint32_t lastRequest = lastData;
    for (;;) {
        const int64_t sinceRequest = int64_t(GetTickCount() - lastRequest);
        int64_t wait = int64_t(dataTimeout()) - sinceRequest;
        if (wait <= 0) wait = 1000;
        wait = std::max<int64_t>(wait, 1000);
        int r = platform::WAIT_TIMEOUT;
        const uint32_t start = GetTickCount();
        line.unlock(); // idle: the line is free for the interface device's callers
        while (r == platform::WAIT_TIMEOUT && int64_t(GetTickCount() - start) < wait &&
               !shuttingDown()) {
            r = platform::WaitForAny({&killEvent, &queue().event()}, waitSliceMs);
            // An outage is told while it lasts, and its end as soon as readings come again.
            noteSilence(false);
            bool changed;
            {
                std::lock_guard g(m_outageLock);
                changed = m_outageChange != m_outagePublished;
            }
            if (changed) publishSnapshot();
        }
        line.lock();
        if (parser->appEvent->Wait(0)) lastData = GetTickCount();
        if (getState() == csZRx) {
            try {
                detectProbe();
            } catch (const ETerminate&) {
                throw;
            } catch (const std::exception&) {
                return;
            }
            if (getState() != csZRx) return;
        } else if (GetTickCount() - lastData > dataTimeout()) {
            noteSilence(true);
            logError("no readings for " + std::to_string(dataTimeout()) + " ms: reconnecting");
            return;
        }
        if (r == 0 || shuttingDown()) throw ETerminate("Die signal from msg wait");
        bool leave = false;
        while (auto m = queue().peek()) {
            const bool request =
                (m->message >= TM_SAVE_PARAMS_RAM && m->message <= TM_UPDATE_FIRMWARE) ||
                m->message == TM_DUMP_EEPROM;
            {
                // A request that stops the stream makes a pause, not an outage.
                struct Pause {
                    TProbeCommBase* t;
                    bool on;
                    ~Pause() {
                        if (on) t->requestPause(false);
                    }
                } pause{this, request};
                if (request) requestPause(true);
                handleMessage(*m, leave);
            }
            if (m->message >= TM_SAVE_PARAMS_RAM && m->message <= TM_UPDATE_FIRMWARE)
                lastRequest = GetTickCount();
            if (leave) return;
        }
    }
}

void TProbeCommBase::postProgress(int percent) {
    if (notifyHandle)
        notifyHandle->post(WM_PROBE_PROGRESS, static_cast<uintptr_t>(percent),
                           reinterpret_cast<intptr_t>(this));
}

void TProbeCommBase::finishRequest(TCallbackData* cbd, const std::string& failure) {
    // The requester, once woken, sees the probe as the request left it.
    publishSnapshot();
    if (!cbd) return;
    if (!failure.empty()) {
        cbd->except = true;
        cbd->result = failure;
    }
    if (cbd->evt) cbd->evt->Set();
}

void TProbeCommBase::handleMessage(const platform::TThreadMessage& m, bool& leaveRunLoop) {
    auto* cbd = reinterpret_cast<TCallbackData*>(m.lParam);
    switch (m.message) {
    case TM_END_THREAD:
        throw ETerminate("Terminated from message");
    case TM_SAVE_PARAMS_RAM:
    case TM_CHANGE_RATE:
        notifyHandle = cbd ? cbd->notify : nullptr;
        try {
            if (m.message == TM_CHANGE_RATE) {
                changeRate(cbd ? cbd->rate : 0);
            } else {
                if (!deferredParams) throw std::runtime_error("No parameters to apply");
                takeApplyUserE();
                saveParamsToRAM(*deferredParams);
            }
        } catch (const StoreIncompleteError& e) {
            // The probe streams again with what it took: the thread goes on.
            logError(e.what());
            postProgress(100);
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            return;
        } catch (const std::exception& e) {
            // A failed store ends the thread after the report; the requester still sees the end.
            postProgress(100);
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            throw;
        }
        postProgress(100);
        finishRequest(cbd, {});
        notifyHandle = nullptr;
        return;
    case TM_UPDATE_FIRMWARE:
    case TM_SAVE_PARAMS_ROM:
    case TM_UPLOAD_CALIBRATION:
        notifyHandle = cbd ? cbd->notify : nullptr;
        try {
            if (m.message == TM_UPDATE_FIRMWARE)
                updateFirmware(cbd ? cbd->filename : std::string());
            else if (m.message == TM_UPLOAD_CALIBRATION)
                romOperation(nullptr, 3, cbd ? cbd->filename : std::string());
            else if (!deferredParams)
                throw std::runtime_error("No parameters to store");
            else {
                takeApplyUserE();
                saveParamsToROM(*deferredParams);
            }
        } catch (const StoreIncompleteError& e) {
            // Cut short, and the probe measures again with what it holds: the thread goes on.
            logError(e.what());
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            return;
        } catch (const EUploadFileInvalid& e) {
            // Refused before anything reached the probe: it runs on as it was.
            logError(e.what());
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            return;
        } catch (const ETerminate& e) {
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            throw;
        } catch (const std::exception& e) {
            if (m.message == TM_UPDATE_FIRMWARE && Params1->Fv9Probe) {
                // The thread stays: the probe waits in its flash loader for the update to be
                // started again, or it left the loader with its old firmware and is found again.
                logError(e.what());
                finishRequest(cbd, e.what());
                notifyHandle = nullptr;
                leaveRunLoop = true;
                return;
            }
            // A failed transfer ends the thread after the report; the requester sees the end.
            finishRequest(cbd, e.what());
            notifyHandle = nullptr;
            throw;
        }
        finishRequest(cbd, {});
        notifyHandle = nullptr;
        // The restarted probe is found and identified again, its tables read anew.
        leaveRunLoop = true;
        return;
    case TM_DUMP_EEPROM:
        notifyHandle = cbd ? cbd->notify : nullptr;
        try {
            if (!cbd) throw std::runtime_error("No request for the EEPROM dump");
            // The image is handed over before the end is reported.
            cbd->image = DumpEEPROM(cbd->eep_num);
            postProgress(100);
            finishRequest(cbd, {});
        } catch (const ETerminate&) {
            postProgress(100);
            finishRequest(cbd, "terminated");
            throw;
        } catch (const std::exception& e) {
            logError(e.what());
            postProgress(100);
            finishRequest(cbd, e.what());
        }
        notifyHandle = nullptr;
        return;
    case TM_ZRX_READ_AMBIENTS:
        if (!commPort || !commPort->Connected())
            leaveRunLoop = true;
        else
            zrxReadAmbients();
        return;
    case TM_ZRX_GET_KEY:
    case TM_ZRX_SET_KEY:
    case TM_ZRX_SAVE:
    case TM_ZRX_RESET: {
        if (!cbd) return;
        cbd->except = false;
        try {
            if (m.message == TM_ZRX_GET_KEY)
                cbd->result = zrxRead(cbd->key, false);
            else if (m.message == TM_ZRX_SET_KEY)
                cbd->boolResult = zrxWrite(cbd->key, cbd->result);
            else if (m.message == TM_ZRX_SAVE)
                zrxSave();
            else
                zrxReset();
        } catch (const ETerminate&) {
            cbd->except = true;
            if (cbd->evt) cbd->evt->Set();
            throw;
        } catch (const std::exception& e) {
            cbd->except = true;
            cbd->result = e.what(); // the cause, for the caller's message
            logError(e.what());
        }
        if (cbd->evt) cbd->evt->Set();
        return;
    }
    default:
        notifyHandle = nullptr;
        return;
    }
}

void TProbeCommBase::closeTasks() {
    if (m_closed) return;
    m_closed = true;
    // A probe in its flash loader takes nothing but loader commands (an update resumes there).
    if (core::globals().modbusOnExit && commPort && commPort->Connected() && !inFlashLoader()) {
        // The probe keeps its analog output going in MODBUS mode while no program talks to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        commPort->startMODBUS();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (multiplexed()) {
        changeState(csNoProbe);
        is_zrx = false;
    } else {
        changeState(csInvalid);
    }
    // No receive callback reaches this thread from here on, even when the link's transport is
    // released late.
    m_receiveGate->close();
    commPort = nullptr;
    m_link->close();
}

// ---- TProbeComm

TProbeComm::TProbeComm(std::string portName, int32_t index, TUserCallback callback,
                       TEvent* baud_event, std::unique_ptr<TProbeLink> link, ProbeEnvironment env,
                       TThreadList* registry)
    : TProbeCommBase(std::move(portName), baud_event, index, std::move(link), std::move(env)),
      m_registry(registry), FUserCallback(std::move(callback)) {
    ClearAverages();
}

TProbeComm::~TProbeComm() {
    kill();
    WaitFor();
}

TProbeComm::LastValues TProbeComm::lastValues() const {
    std::lock_guard g(m_lastLock);
    return m_last;
}

double TProbeComm::GetambientTempC() const {
    return lastValues().reading.Ambient;
}

uint32_t TProbeComm::getLastReadingTime() const {
    return lastValues().readingTime;
}

double TProbeComm::getLastCurrent() const {
    return lastValues().current;
}

double TProbeComm::getLastCurrent2() const {
    return lastValues().current2;
}

double TProbeComm::getLastRawReal1() const {
    return lastValues().rawReal1;
}

double TProbeComm::getLastRawReal2() const {
    return lastValues().rawReal2;
}

void TProbeComm::SetuserCallBack(TUserCallback callback) {
    std::lock_guard g(m_userLock);
    FUserCallback = std::move(callback);
}

double TProbeComm::getLastTemperature(bool z) const {
    const LastValues last = lastValues();
    if (z) return last.temperature2;
    return last.swlXo ? last.temperature1 : last.temperature;
}

void TProbeComm::getDataPointWithPeak(core::TDataPointV3& dp) const {
    const LastValues last = lastValues();
    dp = last.reading;
    // Called from the window's tick: the record as published, never the probe thread's own,
    // which a store replaces while it runs.
    const ProbeSnapshotPtr snap = snapshot();
    const params::TProbeParams* params = snap ? snap->params.get() : nullptr;
    if (!params) return;
    if (params->FPeakMode)
        dp.CurrentValue2 = static_cast<float>(last.peakTemp);
    else if (params->FVarMode)
        dp.TemperatureValue1 = static_cast<float>(last.mean);
}

void TProbeComm::GoToModbus() {
    if (commPort) commPort->startMODBUS();
}

void TProbeComm::ModbusReset() {
    if (commPort) commPort->MODBUSReset();
}

float TProbeComm::RatioForTemp(double tempC) const {
    return static_cast<float>(CalTablesY->R2T->ReverseLookUp(tempC));
}

float TProbeComm::TempForRatio(double ratio) const {
    return static_cast<float>(CalTablesY->R2T->LookUp(ratio));
}

double TProbeComm::currentForTemp(int converter, int channel, bool no_emiss, double tempC) {
    const auto probe = snapshot();
    const params::TProbeParams& all = *probe->params;
    params::TCalTables* tables = nullptr;
    const params::TProbeParams* prm = nullptr;
    if (converter == 0) {
        tables = CalTablesY.get();
        prm = &all;
    } else if (converter == 1) {
        tables = CalTablesZ.get();
        prm = all.Z_Params.get();
    }
    if (!tables || !prm) throw std::runtime_error("Illegal converter in currentForTemp");
    if (prm->FenableFit && prm->FfitTable) tempC = prm->FfitTable->ReverseLookUp(tempC);
    const params::TCalChan& chan = *tables->chans[channel == 1 ? 1 : 0];
    if (!prm->FenableEmissivity || no_emiss) return chan.I2T->ReverseLookUp(tempC);
    return chan.I2T_Emiss->ReverseLookUp(tempC);
}

double TProbeComm::tempForCurrent(bool z, double current) {
    const auto probe = snapshot();
    const params::TProbeParams& all = *probe->params;
    const params::TCalTables* tables = z ? CalTablesZ.get() : CalTablesY.get();
    const params::TProbeParams* prm = z ? all.Z_Params.get() : &all;
    if (!tables || !prm) return 0;
    double t = prm->FenableEmissivity ? tables->chans[0]->I2T_Emiss->LookUp(current)
                                      : tables->chans[0]->I2T->LookUp(current);
    if (prm->FenableFit && prm->FfitTable) t = prm->FfitTable->LookUp(t);
    return t;
}

void TProbeComm::ApplyNewSlope(double slope) {
    // The emissivity table maps temperature to emissivity: one entry, the slope itself, at the
    // ratio table's first temperature (the channel-1 table's when there is no ratio table yet).
    const params::TI2TTable* first = CalTablesY->R2T && CalTablesY->R2T->Count() > 0
                                         ? CalTablesY->R2T.get()
                                         : CalTablesY->chans[0]->I2T.get();
    const double firstTemp = first->Count() > 0 ? first->Get(0).Y : 0;
    Params1->FemissivityTable->assignRows({{firstTemp, slope, 0}});
    Params1->FenableEmissivity = true;
    dwl.BuildR2T(nullptr, *CalTablesY, *Params1, 1.0f, false);
}

bool TProbeComm::NeedRateChange(double graphRate, bool allowMultipleRates) const {
    const bool differs = rateDiffers(graphRate, Params1->FuserRate, allowMultipleRates);
    return haveProbeRate && differs;
}

bool TProbeComm::rateDiffers(double graphRate, double probeRate, bool allowMultipleRates) {
    if (!(graphRate >= 1.0 / 1209600.0))
        throw std::runtime_error("We don't allow probe sample rates slower than 1/fortnight");
    auto whole = [](double v) { return std::fabs(v - std::nearbyint(v)) <= 0.01; };
    if (allowMultipleRates && whole(graphRate) && whole(probeRate)) {
        const double g = std::nearbyint(graphRate), pr = std::nearbyint(probeRate);
        // A probe rate that rounds to 0 can never divide the graph rate.
        return pr < 1 || std::fmod(g, pr) != 0;
    }
    return std::fabs(graphRate - probeRate) > 0.01;
}

namespace {
constexpr double twoTo32 = 4294967296.0;
}

void TProbeComm::deliverReading() {
    const params::TProbeParams& prm = *Params1;
    // Inside a chunk (always, on the receiving thread) the clock, the outage look and the
    // callback lock are taken once per chunk, not once per reading.
    const bool inChunk = parser && parser->inChunk();
    const uint32_t now = inChunk ? parser->chunkTick() : GetTickCount();
    if (!inChunk || m_notedChunk != parser->chunkNumber()) {
        if (inChunk) m_notedChunk = parser->chunkNumber();
        noteReading(now);
    }
    if (!m_chunkUser.owns_lock()) m_chunkUser.lock();
    // Outside a chunk the lock goes with the reading, also when the callback raises.
    struct Release {
        std::unique_lock<std::mutex>& lock;
        bool now;
        ~Release() {
            if (now && lock.owns_lock()) lock.unlock();
        }
    } release{m_chunkUser, !inChunk};
    const bool running = m_registry && m_registry->IsReading() && FUserCallback;
    uint32_t readingTime = 0;
    if (running) {
        m_registry->SetActive(myActive, true);
        if (getStartTime) {
            startTicks = now;
            timestamp = 0;
            m_timeAcc = 0;
            // Time stamps advance by the reading period, not by the clock, so that a reading
            // delayed on the line keeps its place. The period is kept with its fraction (a third
            // of a second at 3 Hz) so that long runs do not drift.
            incr = prm.FuserRate > 0 ? 1000.0 / prm.FuserRate : 0;
            getStartTime = false;
            addDelay = false; // an outage between runs: the run starts at the clock anyway
        } else if (addDelay || !(incr > 0)) {
            // Re-synchronised with the clock; also the way out for a probe reporting no rate.
            timestamp = now - startTicks;
            m_timeAcc = timestamp;
            addDelay = false;
        } else {
            m_timeAcc += incr;
            // The field has 32 bits: the time base wraps after 49.7 days, as the reading format
            // implies. The sum is kept below 2^32 so that it keeps its fraction.
            if (m_timeAcc >= twoTo32) m_timeAcc = std::fmod(m_timeAcc, twoTo32);
            // A relative tolerance keeps 1000/3 * 3 at 1000, not 999.
            const double ms = std::floor(m_timeAcc * (1 + 1e-12) + 1e-9);
            timestamp = ms >= 0 && ms < twoTo32 ? static_cast<uint32_t>(ms) : 0;
        }
        reading.TimeStamp = timestamp;
        readingTime = timestamp + startTicks;
    }
    // One snapshot per reading, taken before anyone is told of it: made here and published at
    // once, inside a chunk once at the chunk's end.
    LastValues& last = m_chunkLast;
    last.temperature = reading.TemperatureValue;
    last.temperature1 = reading.TemperatureValue1;
    last.temperature2 = reading.TemperatureValue2;
    last.current = reading.CurrentValue;
    if (prm.FPeakMode && reading.CurrentValue2 != core::noPeakMarker)
        last.peakTemp = reading.CurrentValue2;
    else if (prm.FVarMode &&
             (reading.TemperatureValue1 > 0 || std::isnan(reading.TemperatureValue1)))
        last.mean = reading.TemperatureValue1;
    else
        last.current2 = reading.CurrentValue2;
    last.rawReal1 = lastRawReal1;
    last.rawReal2 = lastRawReal2;
    last.swlXo = prm.FSwlXo;
    if (running) last.readingTime = readingTime;
    last.reading = reading;
    if (inChunk) {
        m_chunkLastSet = true;
    } else {
        std::lock_guard g(m_lastLock);
        m_last = last;
    }
    if (running) {
        const bool skip =
            saveOnlyPeaks && prm.FPeakMode && reading.CurrentValue2 == core::noPeakMarker;
        m_chunkReadings = inChunk;
        FUserCallback(this, skip ? nullptr : &reading);
    } else {
        // What the callback kept back of the chunk goes on before its lock is let go.
        if (inChunk) endChunk();
        m_chunkUser.unlock();
        IdleReadingSink sink;
        {
            std::lock_guard g(m_idleSinkLock);
            sink = m_idleSink;
        }
        if (sink) sink(*this, reading);
        getStartTime = true;
        if (m_registry) m_registry->SetActive(myActive, false);
    }
    if (averaging) avgBuffer.AddSample(reading);
}

void TProbeComm::endChunk() {
    if (m_chunkLastSet) {
        m_chunkLastSet = false;
        std::lock_guard g(m_lastLock);
        m_last = m_chunkLast;
    }
    if (!m_chunkReadings) return;
    m_chunkReadings = false;
    if (!m_chunkEnd) return;
    try {
        m_chunkEnd(*this);
    } catch (const std::exception& e) {
        // Called as the chunk ends, also while an error of it unwinds: nothing may leave here.
        logError(e.what());
    }
}

void TProbeComm::chunkParsed() {
    endChunk();
    if (m_chunkUser.owns_lock()) m_chunkUser.unlock();
}

void TProbeComm::setIdleReadingSink(IdleReadingSink sink) {
    std::lock_guard g(m_idleSinkLock);
    m_idleSink.swap(sink);
} // the sink replaced goes here, outside the lock

void TProbeComm::doAveraging(bool avg, bool minMaxInSample_param) {
    averaging = avg;
    avgBuffer.SetInSample(minMaxInSample_param);
}

} // namespace pyrolog::probe
