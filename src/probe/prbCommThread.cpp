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
#include "platform/mainThread.h"
#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;

namespace {

// Every wait is cut into slices so that a program shutting down is noticed promptly even by a
// thread whose kill event was never set.
constexpr uint32_t waitSliceMs = 100;

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool shuttingDown() {
    return core::globals().shuttingDown.load();
}

} // namespace

const char* stateText(TCommStatusCode state) {
    static const char* const texts[] = {"Invalid",  "Searching", "No probe",      "Present",
                                        "Download", "Running",   "Paused",        "Upload",
                                        "Error",    "Bad file",  "ZRX (no probe)"};
    return state <= csZRx ? texts[state] : "Unknown";
}

// ---- thread counter

void TThreadCounter::Inc() {
    std::lock_guard g(m_lock);
    m_event.Reset();
    ++m_count;
}

void TThreadCounter::Dec() {
    std::lock_guard g(m_lock);
    if (m_count > 0) --m_count;
    if (m_count == 0) m_event.Set();
}

int32_t TThreadCounter::count() const {
    std::lock_guard g(m_lock);
    return m_count;
}

// ---- serial link

TSerialLink::TSerialLink(SerialPump& pump, std::string portName, std::string devicePath)
    : m_pump(pump), m_portName(std::move(portName)), m_devicePath(std::move(devicePath)) {}

TSerialLink::~TSerialLink() {
    close();
}

TCommDrv* TSerialLink::open(TRcvDataCallback onData) {
    m_port = m_pump.createPort(m_devicePath, std::move(onData));
    return m_port.get();
}

void TSerialLink::close() {
    if (m_port) m_pump.removePort(std::move(m_port));
}

// ---- probe thread

TProbeCommBase::TProbeCommBase(std::string portName, TEvent* baud_event, int32_t index,
                               std::unique_ptr<TProbeLink> link, TProbeEnvironment env)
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
    Params2 = std::make_unique<params::TProbeParams>("on " + PortName);
    State = csConnecting;
}

TProbeCommBase::~TProbeCommBase() {
    kill();
    WaitFor();
}

std::string TProbeCommBase::ID() const {
    return user_serial_number.empty() ? PortName : user_serial_number;
}

void TProbeCommBase::changeState(TCommStatusCode newState) {
    const TCommStatusCode old = State.exchange(newState);
    if (old != newState && newState == csProbePresent) ++probe_connect_count;
}

params::TProbeParams& TProbeCommBase::getParams() {
    Params2->Assign(*Params1);
    return *Params2;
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

void TProbeCommBase::setDeferredParams(const params::TProbeParams& p) {
    auto copy = std::make_unique<params::TProbeParams>("deferred on " + PortName);
    copy->Assign(p);
    deferredParams = std::move(copy);
}

int32_t TProbeCommBase::Getpercent_complete() const {
    if (write_context.active && write_context.total > 0)
        return static_cast<int32_t>(
            std::nearbyint(100.0 * write_context.sofar / write_context.total));
    return 0;
}

bool TProbeCommBase::lockThread(uint32_t timeoutMs) {
    return m_monitorLock.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

void TProbeCommBase::unlockThread() {
    m_monitorLock.unlock();
}

void TProbeCommBase::kill() {
    queue().post(TM_END_THREAD);
    killEvent.Set();
    Terminate();
}

void TProbeCommBase::OnReceiveData(TCommDrv*, const uint8_t* data, size_t size) {
    if (stopping) return;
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

// ---- reading decoding (receive thread)

namespace {

// Value limits of the readings in application packets.
constexpr double tempHigh = 10000, tempLow = -50;
constexpr double varHigh = 10000, varLow = -1;
constexpr double currentHigh = 0.1, currentLow = -1e-10;
constexpr double ambientHigh = 120, ambientLow = 0;

double temperatureAt(const TPacketParserBase& p, int i) {
    return p.getReal(i, tempHigh, tempLow, true);
}
double currentAt(const TPacketParserBase& p, int i) {
    return p.getReal(i, currentHigh, currentLow, false);
}
float rawAt(const TPacketParserBase& p, int i) {
    return std::bit_cast<float>(p.getLong(i));
}

void setCrossoverFlag(core::TDataPointV3& r, bool on) {
    uint32_t bits = std::bit_cast<uint32_t>(r.TemperatureValue);
    bits = on ? (bits | 1u) : (bits & ~1u);
    r.TemperatureValue = std::bit_cast<float>(bits);
}

} // namespace

void TProbeCommBase::decodeFailed(uint8_t kind, const char* what) {
    ++m_decodeErrors;
    // One bad packet must not end the stream, nor flood the log at 1000 readings a second.
    const uint32_t bit = 1u << (kind & 31);
    if ((m_decodeKindsLogged.fetch_or(bit) & bit) == 0)
        logError("reading of packet kind " + std::to_string(kind) + " dropped: " + what);
}

float TProbeCommBase::lastVarSample(int32_t n, double sum, double mean) {
    return static_cast<float>(double(n) * mean - sum);
}

float TProbeCommBase::emissivityForReading(const core::TDataPointV3& r) const {
    const params::TProbeParams& p = *Params1;
    if (!p.FenableEmissivity || !p.FemissivityTable) return 1.0f;
    double t = r.TemperatureValue;
    if (std::fabs(t) <= 1e-4) t = CalTablesY->chans[0]->I2T_Emiss->LookUp(r.CurrentValue);
    return static_cast<float>(p.EmEndpointExtrapolate ? p.FemissivityTable->LookUpUnBounded(t)
                                                      : p.FemissivityTable->LookUp(t));
}

void TProbeCommBase::onAppPacket(TPacketParserBase& p) {
    const uint8_t kind = p.packetHeader;
    // Until start-up has read the probe's parameters, its packets cannot be decoded correctly
    // (a probe found streaming is decoded with defaults otherwise): they only show it is alive.
    if (getState() != csRunning) {
        p.reset();
        return;
    }
    try {
        switch (kind) {
        case APP_SHORT1:
            decodeOneValue(p);
            break;
        case APP_SHORT2:
            reading.TemperatureValue = 0;
            reading.CurrentValue = static_cast<float>(currentAt(p, 0));
            reading.emissivity = emissivityForReading(reading);
            deliverReading();
            break;
        case APP_LONG1:
            decodeTwoValues(p);
            break;
        case APP_LONG2:
            reading.Ambient = static_cast<float>(p.getReal(0, ambientHigh, ambientLow, true));
            reading.Ambient2 = static_cast<float>(p.getReal(4, ambientHigh, ambientLow, true));
            onAmbient();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        decodeFailed(kind, e.what());
    }
    p.reset();
}

void TProbeCommBase::decodeOneValue(TPacketParserBase& p) {
    const params::TProbeParams& prm = *Params1;
    lastRawReal1 = rawAt(p, 0);
    lastRawReal2 = 0;
    reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
    if (!dwl.dualWavelength && !prm.FSwlXo) setCrossoverFlag(reading, false);
    reading.CurrentValue = 0;
    if (prm.FVarMode) {
        reading.TemperatureValue1 = 0;
        sum_temps += reading.TemperatureValue;
    } else if (prm.FPeakMode) {
        ++points_since_peak;
        core::setIntInCurrentValue(reading, points_since_peak);
    }
    reading.emissivity = emissivityForReading(reading);
    deliverReading();
}

void TProbeCommBase::decodeTwoValues(TPacketParserBase& p) {
    const params::TProbeParams& prm = *Params1;
    bool crossover = false, legacy = false;
    reading.TemperatureValue1 = reading.TemperatureValue2 = 0;
    lastRawReal1 = rawAt(p, 0);
    lastRawReal2 = rawAt(p, 4);
    auto twoCurrents = [&] {
        reading.CurrentValue = static_cast<float>(currentAt(p, 0));
        reading.CurrentValue2 = static_cast<float>(currentAt(p, 4));
    };
    if (prm.FVarMode) {
        reading.TemperatureValue1 = static_cast<float>(temperatureAt(p, 0));
        reading.TemperatureValue2 = static_cast<float>(p.getReal(4, varHigh, varLow, true));
        if (!first_var)
            reading.TemperatureValue =
                lastVarSample(prm.FVarNPoints, sum_temps, reading.TemperatureValue1);
        sum_temps = 0;
        first_var = false;
        reading.CurrentValue = 0;
    } else if (prm.FPeakMode) {
        reading.CurrentValue2 = static_cast<float>(temperatureAt(p, 0));
        reading.TemperatureValue = static_cast<float>(temperatureAt(p, 4));
        ++points_since_peak;
        core::setIntInCurrentValue(reading, points_since_peak);
        if (reading.CurrentValue2 != core::noPeakMarker) points_since_peak = 0;
    } else if (prm.FSwlXo) {
        twoCurrents();
        params::TSwlxo& x = dwl.swlxo;
        reading.TemperatureValue =
            static_cast<float>(x.calculate(reading.CurrentValue, reading.CurrentValue2));
        if (x.ch1 && x.ch2) {
            reading.TemperatureValue1 = static_cast<float>(x.ch1->logTemp);
            reading.TemperatureValue2 = static_cast<float>(x.ch2->logTemp);
            dwl.fcalcLoss1 = x.ch1->e;
            dwl.fcalcLoss2 = x.ch2->e;
        }
        crossover = x.crossed;
    } else if (prm.GetBB_Z_Enabled()) {
        twoCurrents();
    } else if (prm.FdualHead || dwl.dualWavelength) {
        if (prm.LegoutEnabled && prm.FsendTemp) {
            // The probe computed the temperature itself and sends it with one extra value.
            reading.TemperatureValue = rawAt(p, 0);
            reading.CurrentValue = reading.CurrentValue2 = 0;
            crossover = (p.getLong(0) & 1u) != 0;
            const float second = rawAt(p, 4);
            if (prm.LegoutTempCh1)
                reading.TemperatureValue1 = second;
            else if (prm.LegoutTempCh2)
                reading.TemperatureValue2 = second;
            else if (prm.LegoutLossCh1)
                dwl.fcalcLoss1 = second;
            else if (prm.LegoutLossCh2)
                dwl.fcalcLoss2 = second;
            legacy = true;
        } else {
            twoCurrents();
        }
    } else if (prm.FuserRate <= 1000.0) {
        reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
        reading.CurrentValue = static_cast<float>(currentAt(p, 4));
    } else {
        // Above 1000 readings a second each packet carries two consecutive samples.
        if (prm.FsendTemp) {
            reading.CurrentValue = 0;
            reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
            finishReading(false);
            reading.TemperatureValue = static_cast<float>(temperatureAt(p, 4));
        } else {
            reading.TemperatureValue = 0;
            reading.CurrentValue = static_cast<float>(currentAt(p, 0));
            finishReading(false);
            reading.CurrentValue = static_cast<float>(currentAt(p, 4));
        }
    }
    if (dwl.dualWavelength && !prm.FPeakMode && !prm.FVarMode && !legacy) {
        const params::TRatioResult res =
            dwl.ratioTemperature(reading, *CalTablesY, prm, core::globals().allowNegative);
        crossover = res.crossed;
    }
    finishReading(crossover);
}

void TProbeCommBase::finishReading(bool crossover) {
    setCrossoverFlag(reading, crossover);
    const params::TProbeParams& prm = *Params1;
    if (prm.FdwlMode)
        reading.emissivity =
            static_cast<float>(prm.FcrossoverOnChan1 ? dwl.lossFactor1 : dwl.lossFactor2);
    else
        reading.emissivity = emissivityForReading(reading);
    deliverReading();
}

void TProbeCommBase::onMonPacket(TPacketParserBase& p) {
    // The interface device's temperature reply arrives unasked while the thread waits on it.
    if (p.packetHeader != STX || p.packetLen < 11) return;
    const uint8_t* b = p.buffer.get();
    if (b[0] != 'V' || b[1] != 'V' || b[2] != TUNNEL_MAGIC1 || b[3] != TUNNEL_MAGIC2 ||
        b[4] != TUNNEL_TEMPERATURES)
        return;
    for (int i = 0; i < 3; ++i)
        zrxTemps[i] = (b[5 + 2 * i] | (b[6 + 2 * i] << 8)) / 8.0;
    parser->zrxAmbEvent->Set();
}

void TProbeCommBase::onModbusPacket(TPacketParserBase& p) {
    try {
        const params::TProbeParams& prm = *Params1;
        // At 1000 readings a second and more the analog module is written every other reading.
        if (prm.FuserRate >= 1000.0) deliverReading();
        const double fullScale = prm.FanalogCurrent ? 20.0 : 10.0;
        const double a1 = p.getWord(6) / 4095.0 * fullScale;
        const double a2 = p.getWord(8) / 4095.0 * fullScale;
        reading.TemperatureValue1 = static_cast<float>(prm.FAnalogVoltageTable->ReverseLookUp(a1));
        reading.TemperatureValue2 = static_cast<float>(prm.FAnalogCurrentTable->ReverseLookUp(a2));
        // The first analog output carries the probe's temperature.
        reading.TemperatureValue = reading.TemperatureValue1;
        sum_temps = 0;
        deliverReading();
    } catch (const std::exception& e) {
        decodeFailed(0x01, e.what());
    }
    p.reset();
}

void TProbeCommBase::logError(const std::string& message) const {
    core::logEvent(dispName + ": " + message);
}

// ---- waits

void TProbeCommBase::waitKill(uint32_t ms) {
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t elapsed = GetTickCount() - start;
        if (killEvent.IsSet() || shuttingDown()) throw ETerminate("terminate");
        if (elapsed >= ms) return;
        killEvent.Wait(std::min(ms - elapsed, waitSliceMs));
    }
}

bool TProbeCommBase::waitEventFor(TEvent& event, uint32_t timeoutMs,
                                  const std::function<bool()>& pred) {
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed > timeoutMs) return false;
        const int r = platform::WaitForAny({&killEvent, &event},
                                           std::min(timeoutMs - elapsed + 1, waitSliceMs));
        if (r == 0 || shuttingDown()) throw ETerminate("terminated waiting for mon");
        if (r == 1 && pred()) return true;
    }
}

bool TProbeCommBase::waitAck(uint32_t ms) {
    return waitEventFor(*parser->monEvent, ms, [this] { return lastMonHeader() == ACK; });
}

bool TProbeCommBase::waitMonPacket(uint32_t ms) {
    return waitEventFor(*parser->monEvent, ms, [] { return true; });
}

uint8_t TProbeCommBase::lastMonHeader() {
    auto g = parser->lock();
    return parser->mon->packetHeader;
}

std::vector<uint8_t> TProbeCommBase::lastMonPayload() {
    auto g = parser->lock();
    const auto& m = *parser->mon;
    if (m.packetHeader != STX) return {};
    return {m.buffer.get(), m.buffer.get() + m.packetLen};
}

void TProbeCommBase::sendCommand(char command) {
    commPort->start(command);
    commPort->finish();
}

// ---- analog output module watchdog

bool TProbeCommBase::analogWatchdogActive() const {
    return Params1->FanalogMode && !multiplexed() && Params1->FAnalogWatchdogEnabled;
}

void TProbeCommBase::wd_max(bool force) {
    if ((force || analogWatchdogActive()) && !multiplexed() && !is_zrx && commPort)
        commPort->analogWdMax();
}

void TProbeCommBase::wd_min(bool force) {
    if ((force || analogWatchdogActive()) && !multiplexed() && commPort) commPort->analogWdMin();
}

void TProbeCommBase::wd_set() {
    if (analogWatchdogActive() && commPort) commPort->analogWdSet(Params1->FAnalogWatchdogTimeout);
}

void TProbeCommBase::kickWatchdog() {
    if (analogWatchdogActive() && commPort) commPort->analogKick();
}

// ---- thread body

void TProbeCommBase::Execute() {
    commPort =
        m_link->open([this](TCommDrv* s, const uint8_t* d, size_t n) { OnReceiveData(s, d, n); });
    dispName = m_link->displayName();
    if (m_env.threadCounter) m_env.threadCounter->Inc();
    try {
        while (!Terminated() && !shuttingDown()) {
            connectLoop();
            runLoop();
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

void TProbeCommBase::runLoop() {
    uint32_t lastData = GetTickCount();
    uint32_t lastRequest = lastData;
    for (;;) {
        const int64_t sinceRequest = int64_t(GetTickCount() - lastRequest);
        int64_t wait = int64_t(dataTimeout()) - sinceRequest;
        if (wait <= 0) wait = 1000;
        wait = std::max<int64_t>(wait, 1000);
        int r = platform::WAIT_TIMEOUT;
        const uint32_t start = GetTickCount();
        while (r == platform::WAIT_TIMEOUT && int64_t(GetTickCount() - start) < wait &&
               !shuttingDown())
            r = platform::WaitForAny({&killEvent, &queue().event()}, waitSliceMs);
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
            logError("no readings for " + std::to_string(dataTimeout()) + " ms: reconnecting");
            return;
        }
        if (r == 0 || shuttingDown()) throw ETerminate("Die signal from msg wait");
        bool leave = false;
        while (auto m = queue().peek()) {
            handleMessage(*m, leave);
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
                saveParamsToRAM(*deferredParams);
            }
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
    case TM_SAVE_PARAMS_ROM:
    case TM_UPLOAD_CALIBRATION:
    case TM_UPDATE_FIRMWARE:
        notifyHandle = cbd ? cbd->notify : nullptr;
        // These transfers are not part of this version: every request still ends, with progress
        // 100 and its event set, so no requester waits for ever.
        postProgress(100);
        finishRequest(cbd, "This operation is not available in this version of Pyrolog.");
        notifyHandle = nullptr;
        return;
    case TM_DUMP_EEPROM:
        notifyHandle = cbd ? cbd->notify : nullptr;
        try {
            if (!cbd || !cbd->buf_ptr) throw std::runtime_error("No buffer for the EEPROM dump");
            DumpEEPROM(cbd->buf_ptr, cbd->eep_num);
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
    if (core::globals().modbusOnExit && commPort && commPort->Connected()) {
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
    commPort = nullptr;
    m_link->close();
    if (m_env.threadCounter) m_env.threadCounter->Dec();
}

// ---- identification and start-up

void TProbeCommBase::detectProbe() {
    try {
        if (multiplexed() && getState() != csZRx) waitAck(3000);
        zrxTunnelK();
        parser->reset();
        while (identify())
            enterMonitor();
        if (getState() != csZRx) changeState(csProbePresent);
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception&) {
        changeState(csNoProbe);
        is_zrx = false;
        if (m_env.postToMain) m_env.postToMain(WM_PROBE_DETECT_FAILED, uintptr_t(channelID), 0);
        throw;
    }
}

bool TProbeCommBase::identify() {
    int attempt = 0;
    bool stopSent = false;
    std::vector<uint8_t> reply;
    for (;;) {
        ++attempt;
        if (attempt == 8) throw TWaitAckError("ACK timeout");
        if (attempt == 2) {
            recoverLink();
            parser->reset();
        } else if (attempt >= 3) {
            sendCommand(CMD_STOP_STREAM);
            waitKill(30);
            stopSent = true;
        }
        parser->reset();
        sendCommand(CMD_IDENTIFY);
        waitKill(30);
        if (waitMonPacket(50)) {
            reply = lastMonPayload();
            if (!reply.empty() && (reply[0] == ID_BOOT_MONITOR || reply[0] == ID_APPLICATION ||
                                   reply[0] == ID_INTERFACE_DEVICE))
                break;
        }
    }
    if (stopSent) {
        sendCommand(CMD_RESUME_STREAM);
        waitKill(30);
    }
    if (multiplexed()) Startmon_event.Set();
    bool running = false;
    switch (reply[0]) {
    case ID_BOOT_MONITOR:
        readMonitorIdentity();
        if (getState() == csZRx) changeState(csConnecting);
        break;
    case ID_APPLICATION: {
        if (getState() == csZRx) changeState(csConnecting);
        params::fourByteArray version{0, 0, 0, 0};
        for (size_t i = 0; i < 4 && 2 + i < reply.size(); ++i)
            version[i] = reply[2 + i];
        Params1->SetAppVersion(version);
        running = true;
        break;
    }
    default:
        changeState(csZRx);
        model_string = "ZRX";
        is_zrx = true;
        break;
    }
    {
        auto g = parser->lock();
        parser->mon->reset();
    }
    return running;
}

void TProbeCommBase::recoverLink() {
    if (multiplexed()) return; // the multiplexer channel brings its own recovery
    waitKill(100);
    for (uint32_t rate : BaudScanRates) {
        commPort->Disconnect();
        commPort->SetBaudRateValue(rate);
        commPort->Connect();
        waitKill(30);
        parser->reset();
        commPort->startMonitorModbus();
        waitKill(10);
        if (waitAck(50)) break;
        waitKill(30);
    }
    if (commPort->BaudRate() != DEFAULT_BAUD) {
        commPort->Disconnect();
        commPort->SetBaudRateValue(DEFAULT_BAUD);
        commPort->Connect();
    }
}

void TProbeCommBase::readMonitorIdentity() {
    const std::vector<uint8_t> reply = lastMonPayload();
    std::string serial;
    for (size_t i = 2; i < 12 && i < reply.size(); ++i) {
        const char c = static_cast<char>(reply[i]);
        if (!(c == ' ' || c == '-' || c == '_' || std::isalnum(static_cast<unsigned char>(c))))
            break;
        serial += c;
    }
    if (serial != Corvane_serial_number) {
        user_serial_number = "[NOT READ]";
        Corvane_serial_number = serial;
    }
    const uint8_t version = reply.size() > 1 ? reply[1] : 0;
    char text[8];
    std::snprintf(text, sizeof text, "%X.%X", version >> 4, version & 15);
    Params1->FMonVersion = text;
    Params1->Fv9Probe = version >= 0x80;
    {
        auto g = parser->lock();
        parser->mon->reset();
    }
    parser->resetMonEvent();
    sendCommand(CMD_PAGE_SIZE);
    if (Params1->FMonVersion == "2.3") EEPROM_HEADER_ADDR = 0x8000;
    if (!waitMonPacket(3000)) throw TWaitPacketTimeout("Page size timeout");
    const std::vector<uint8_t> page = lastMonPayload();
    if (!page.empty() && page[0] == 64) {
        EEPROM_PAGESIZE = 64;
        EEPROM_SIZE = 0x8000;
    } else {
        EEPROM_PAGESIZE = 128;
        EEPROM_SIZE = 0x10000;
    }
}

void TProbeCommBase::jumpTo(uint16_t address) {
    if (!lockThread(200)) return;
    parser->resetMonEvent();
    commPort->start(CMD_GOTO);
    commPort->putWord(address);
    commPort->finish();
    unlockThread();
}

void TProbeCommBase::enterMonitor() {
    if (lockThread(200)) {
        struct Unlock {
            TProbeCommBase* t;
            ~Unlock() { t->unlockThread(); }
        } unlock{this};
        parser->reset();
        for (int attempt = 1; attempt <= 2 && !Terminated(); ++attempt) {
            kickWatchdog();
            jumpTo(MONITOR_ADDRESS);
            if (waitAck(3000)) break;
            if (attempt == 2) throw TWaitAckError("ACK timeout");
        }
    }
    kickWatchdog();
    for (int step = 0; step < 20; ++step) {
        waitKill(50);
        kickWatchdog();
    }
}

void TProbeCommBase::startApplication() {
    wd_max(false);
    parser->reset();
    parser->SetState(psApp);
    sendCommand(CMD_START_APP);
    if (!waitEventFor(*parser->appEvent, 8000, [] { return true; }))
        throw EWaitAppStart("App did not start");
}

void TProbeCommBase::prepareTransfer() {
    if (!Params1->Fv9Probe) return;
    parser->reset();
    parser->SetState(psMon);
    sendCommand(CMD_PREPARE_MONITOR);
    waitAck(100);
}

bool TProbeCommBase::stopStreaming() {
    wd_max(false);
    parser->resetMonEvent();
    sendCommand(CMD_STOP_STREAM);
    return waitAck(200);
}

void TProbeCommBase::startStreaming() {
    wd_set();
    parser->reset();
    for (int attempt = 0; attempt < 4; ++attempt) {
        parser->SetState(psMon);
        sendCommand(CMD_RESUME_STREAM);
        if (waitAck(3000)) {
            parser->reset();
            return;
        }
    }
    throw TWaitAckError("ACK timeout");
}

void TProbeCommBase::readAppAddress() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        parser->reset();
        sendCommand(CMD_APP_ADDRESS);
        waitKill(30);
        if (waitMonPacket(1000)) {
            const auto reply = lastMonPayload();
            if (reply.size() >= 2) {
                appAddr = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
                auto g = parser->lock();
                parser->mon->reset();
                return;
            }
        }
    }
    throw TWaitAckError("ACK timeout");
}

void TProbeCommBase::readPageInfo() {
    parser->reset();
    sendCommand(CMD_PAGE_SIZE);
    if (!waitMonPacket(3000)) throw TWaitPacketTimeout("timeout waiting page size");
    const auto reply = lastMonPayload();
    if (reply.size() < 3) throw TWaitPacketTimeout("timeout waiting page size");
    eepromPageSize = reply[0];
    eepromEndAddr = static_cast<uint16_t>(reply[1] << 8 | reply[2]);
}

void TProbeCommBase::readBlock(uint16_t addr, int eeprom, uint8_t len) {
    parser->reset();
    commPort->start(CMD_READ_EEPROM);
    if (Params1->FMonVersion != "2.3") commPort->putByte(static_cast<uint8_t>(eeprom));
    commPort->putWord(addr);
    commPort->putByte(len);
    commPort->finish();
    if (!waitMonPacket(3000)) throw TWaitPacketTimeout("timeout waiting for data block");
}

void TProbeCommBase::readEeprom(uint8_t* dest, uint32_t addr, uint32_t len, int eeprom) {
    if (uint64_t(addr) + len > uint64_t(EEPROM_SIZE))
        throw TEepromOverrrunError("Attempt to read beyond end of EEPROM.");
    while (len > 0) {
        const uint32_t chunk = len >= 256 ? 255 : len;
        if (len >= 256) kickWatchdog();
        bool done = false;
        for (int attempt = 0; attempt < 6 && !done; ++attempt) {
            readBlock(static_cast<uint16_t>(addr), eeprom, static_cast<uint8_t>(chunk));
            const auto reply = lastMonPayload();
            if (reply.size() == chunk) {
                std::copy(reply.begin(), reply.end(), dest);
                done = true;
            } else {
                auto g = parser->lock();
                parser->mon->reset();
            }
        }
        // Going on with a hole in the image would decode garbage as calibration: fail instead.
        if (!done)
            throw TWaitPacketTimeout("wrong length of data block at address " +
                                     std::to_string(addr));
        dest += chunk;
        addr += chunk;
        len -= chunk;
    }
}

void TProbeCommBase::readDataHeader(TEEDataHeader& header, int eeprom) {
    while (identify())
        enterMonitor();
    uint8_t raw[8];
    readEeprom(raw, static_cast<uint32_t>(EEPROM_HEADER_ADDR), 8, eeprom);
    header.calAddr = static_cast<uint16_t>(raw[0] << 8 | raw[1]);
    header.calSize = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
    header.parAddr = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    header.parSize = static_cast<uint16_t>(raw[6] << 8 | raw[7]);
}

params::TCalTables& TProbeCommBase::tablesFor(int eeprom) {
    if (eeprom == 1) return *CalTablesY;
    if (eeprom == 2) return *CalTablesZ;
    throw std::logic_error("Invalid EEPROM number");
}

void TProbeCommBase::downloadCalibration(int eeprom) {
    const TEEDataHeader& header = eeprom == 1 ? eeDataHeader : eeDataHeaderZ;
    params::TCalTables& tables = tablesFor(eeprom);
    changeState(csDownloading);
    try {
        std::vector<uint8_t> image(header.calSize);
        readEeprom(image.data(), header.calAddr, header.calSize, eeprom);
        params::TDlCalibrationTab cal(image);
        cal.decompress(tables);
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception& e) {
        logError("calibration of EEPROM " + std::to_string(eeprom) + ": " + e.what());
        changeState(csError);
    }
}

void TProbeCommBase::readParamTable(const TEEDataHeader& header, int eeprom,
                                    params::TProbeParams& into, const params::TCalTables& tables) {
    std::vector<uint8_t> image(header.parSize);
    readEeprom(image.data(), header.parAddr, header.parSize, eeprom);
    params::TDlParameterTab tab(image);
    tab.fahrenheit = false;
    tab.decompress(into, *tables.chans[0]->I2T, core::globals().hasAnalog);
}

void TProbeCommBase::initializeProbe() {
    try {
        prepareTransfer();
        zrxTunnelK();
        if (dwl.fcalcLoss1 == 0) dwl.fcalcLoss1 = dwl.fcalcLoss2 = 1;
        kickWatchdog();
        readAppAddress();
        kickWatchdog();
        readPageInfo();
        kickWatchdog();
        readDataHeader(eeDataHeader, 1);
        kickWatchdog();
        readDataHeader(eeDataHeaderZ, 2);
        kickWatchdog();

        changeState(csDownloading);
        const bool dualEeprom = Params1->Fv9Probe;
        if (dualEeprom) prepareTransfer();
        downloadCalibration(1);
        if (dualEeprom) downloadCalibration(2);

        readParamTable(eeDataHeader, 1, *Params1, *CalTablesY);
        const std::string serial = Params1->strings.serialNumber;
        user_serial_number = upper(serial) == "VER-ERR" ? std::string("Not Supported") : serial;
        Params1->applyUserEmissToGraph =
            core::config().readBool("ApplyUserE", user_serial_number, true);

        if (dualEeprom && Params1->GetBB_Z_Enabled()) {
            if (!Params1->Z_Params)
                Params1->Z_Params = std::make_unique<params::TProbeParams>("Z on " + PortName);
            readParamTable(eeDataHeaderZ, 2, *Params1->Z_Params, *CalTablesZ);
            Params1->Fv9Probe = true;
            Params1->Z_Params->SetBB_Z_Enabled(Params1->GetBB_Z_Enabled());
        } else {
            Params1->SetBB_Z_Enabled(false);
        }

        dwl.dualWavelength = Params1->FdwlMode;
        haveProbeRate = true;
        if (m_env.offerGraphRate) m_env.offerGraphRate(Params1->FuserRate);

        rebuildEmissTables();
        avgBuffer.dualHead = Params1->FdualHead || (dualEeprom && Params1->GetBB_Z_Enabled());

        if (Params1->FSwlXo)
            dwl.swlxo.assign_chans(*Params1, *CalTablesY,
                                   Params1->GetBB_Z_Enabled() ? CalTablesZ.get() : nullptr);
        if (Params1->Dwlq_enabled) dwl.dwlq.new_params(*CalTablesY, *Params1);

        // The feature records restore these when the probe has any.
        Params1->FSwlXo = false;
        Params1->Dwlq_enabled = false;
        Params1->Dwlq_supported = false;

        zrxRead("log_start", true);
        supports_features = false; // this edition reads no feature records

        changeState(csPaused);
        startApplication();
        if (!identify())
            throw TProbeCommError("An error occurred while communicating with the probe.");
        if (is_zrx) {
            zrxTunnelK();
            model_string = zrxRead("model", false);
        } else {
            model_string.clear();
        }

        if (graphBuffer_callback) graphBuffer_callback(*Params1, rLoadParams);
        if (dwl.dualWavelength) {
            dwl.BuildR2T(nullptr, *CalTablesY, *Params1, 1.0f, true);
            if (dualEeprom && Params1->GetBB_Z_Enabled() && Params1->Z_Params)
                dwl.BuildR2T(nullptr, *CalTablesZ, *Params1->Z_Params, 1.0f, false);
        }
        const auto& table = dwl.dualWavelength && CalTablesY->R2T && CalTablesY->R2T->Count() > 0
                                ? *CalTablesY->R2T
                                : *CalTablesY->chans[0]->I2T;
        if (table.Count() > 0) {
            minTemp = static_cast<float>(table.Get(0).Y);
            maxTemp = static_cast<float>(table.Get(table.Count() - 1).Y);
        }
        if (dualEeprom && Params1->GetBB_Z_Enabled() && CalTablesZ->chans[0]->I2T->Count() > 0) {
            const auto& z = *CalTablesZ->chans[0]->I2T;
            minTemp = std::min(minTemp, static_cast<float>(z.Get(0).Y));
            maxTemp = std::max(maxTemp, static_cast<float>(z.Get(z.Count() - 1).Y));
        }
        first_var = true;
        changeState(csRunning);
        if (m_env.postToMain) m_env.postToMain(WM_PROBE_RUNNING, uintptr_t(channelID), 0);
    } catch (const ETerminate&) {
        throw;
    } catch (...) {
        changeState(csError);
        throw;
    }
}

void TProbeCommBase::rebuildEmissTables() {
    auto g = parser->lock();
    Params1->ConvertEmiss(*CalTablesY->chans[0]->I2T);
    CalTablesY->chans[0]->BuildEmissI2T(*Params1->FemissivityTable);
    if (Params1->FdualHead) CalTablesY->chans[1]->BuildEmissI2T(*Params1->FemissivityTable2);
    if (Params1->GetBB_Z_Enabled() && Params1->Z_Params) {
        Params1->Z_Params->ConvertEmiss(*CalTablesZ->chans[0]->I2T);
        CalTablesZ->chans[0]->BuildEmissI2T(*Params1->Z_Params->FemissivityTable);
    }
}

void TProbeCommBase::rebuildRatioTables() {
    auto g = parser->lock();
    try {
        dwl.dualWavelength = Params1->FdwlMode;
        dwl.BuildR2T(nullptr, *CalTablesY, *Params1, 1.0f, false);
        if (Params1->FSwlXo)
            dwl.swlxo.assign_chans(*Params1, *CalTablesY,
                                   Params1->GetBB_Z_Enabled() ? CalTablesZ.get() : nullptr);
        if (Params1->Dwlq_enabled) dwl.dwlq.new_params(*CalTablesY, *Params1);
        if (Params1->GetBB_Z_Enabled() && Params1->Z_Params)
            dwl.BuildR2T(nullptr, *CalTablesZ, *Params1->Z_Params, 1.0f, false);
    } catch (const std::exception& e) {
        // The readings then go out without a ratio temperature; the store itself went through.
        logError(e.what());
    }
}

void TProbeCommBase::saveParamsToRAM(const params::TProbeParams& params) {
    if (!(haveProbeRate && params.IsSameAs(*Params1))) {
        {
            auto g = parser->lock();
            Params1->Assign(params);
        }
        postProgress(10);
        changeState(csUploading);
        stopStreaming();
        postProgress(20);
        kickWatchdog();
        {
            auto g = parser->lock();
            Params1->ConvertEmiss(*CalTablesY->chans[0]->I2T);
        }
        params::TDlParameterTab message(1024);
        message.formatSoftParmMsg(*Params1, params.FdualHead, false);
        sendParamsToRam(message.bytes(), params.FdualHead, *Params1);
        postProgress(50);
        if (Params1->GetBB_Z_Enabled() && Params1->Z_Params) {
            params::TProbeParams& z = *Params1->Z_Params;
            {
                auto g = parser->lock();
                z.FsendTemp = Params1->FsendTemp;
                z.FsendCurrent = Params1->FsendCurrent;
                z.ConvertEmiss(*CalTablesZ->chans[0]->I2T);
            }
            params::TDlParameterTab zMessage(1024);
            zMessage.formatSoftParmMsg(z, params.FdualHead, true);
            postProgress(70);
            sendParamsToRam(zMessage.bytes(), params.FdualHead, z);
        }
        postProgress(80);
        // This edition keeps no feature records (supports_features stays false).
        postProgress(90);
        startStreaming();
        changeState(csRunning);
    }
    postProgress(98);
    rebuildRatioTables();
    first_var = true;
    if (graphBuffer_callback) graphBuffer_callback(params, rSaveParams);
}

bool TProbeCommBase::sendParamsToRam(const std::vector<uint8_t>& message, bool dualHead,
                                     const params::TProbeParams& params) {
    prepareTransfer();
    commPort->start(dualHead ? CMD_PARAMS_DUAL : CMD_PARAMS_SINGLE);
    commPort->put_xp(message.data(), message.size());
    parser->reset();
    commPort->finish();
    const bool acked = waitAck(3000);
    kickWatchdog();
    bool ok = acked && sendTables(params);
    if (!acked) logError("the probe did not acknowledge its new parameters");
    rebuildEmissTables();
    return ok;
}

bool TProbeCommBase::sendTables(const params::TProbeParams& p) {
    const bool dwlProbe = p.FdwlMode;
    struct Entry {
        char code;
        const params::TLookupTable* table;
        bool invert;
    };
    std::vector<Entry> tables = {
        {TABLE_FIT, p.FfitTable.get(), false},
        {TABLE_AVERAGING, p.FvdepthTable.get(), false},
        {dwlProbe ? TABLE_EMISSIVITY_DWL : TABLE_EMISSIVITY, p.FemissivityTable.get(),
         p.version == 17},
        {TABLE_ANALOG_VOLTAGE, p.FAnalogVoltageTable.get(), false},
        {TABLE_ANALOG_CURRENT, p.FAnalogCurrentTable.get(), false},
    };
    if (dwlProbe) {
        tables.push_back({TABLE_EMISSIVITY, p.FemissivityTable1.get(), false});
        tables.push_back({TABLE_EMISSIVITY_CHAN2, p.FemissivityTable2.get(), false});
    }
    for (const Entry& e : tables) {
        if (!e.table) continue;
        if (!sendTable(e.code, *e.table, e.invert)) {
            logError(std::string("table '") + e.code +
                     "' was not acknowledged; later tables not sent");
            return false;
        }
    }
    return true;
}

bool TProbeCommBase::sendTable(char code, const params::TLookupTable& table, bool invert) {
    params::TLookupTable copy(table.name);
    std::vector<params::TLookupEntry> rows = table.rows();
    if (invert)
        for (auto& r : rows)
            if (r.Y != 0) r.Y = 1 / r.Y;
    copy.assignRows(std::move(rows));
    for (int i = 0; i < copy.Count(); ++i) {
        const params::TLookupEntry& e = copy.Get(i);
        commPort->start(CMD_TABLE_ENTRY);
        commPort->putChar(code);
        commPort->putByte(static_cast<uint8_t>(i));
        commPort->putDouble(e.X);
        commPort->putDouble(e.Y);
        commPort->putDouble(e.slope);
        parser->resetMonEvent();
        commPort->finish();
        waitAck(3000);
        kickWatchdog();
    }
    commPort->start(CMD_TABLE_END);
    commPort->putChar(code);
    commPort->putByte(static_cast<uint8_t>(copy.Count() & 0xFF));
    parser->resetMonEvent();
    commPort->finish();
    const bool acked = waitAck(3000);
    kickWatchdog();
    return acked;
}

void TProbeCommBase::changeRate(double rate) {
    if (!(rate > 0)) throw std::runtime_error("Invalid probe rate " + std::to_string(rate));
    params::TProbeParams changed("change-rate");
    changed.Assign(*Params1);
    changed.SetUserRate(rate);
    if (changed.Z_Params) changed.Z_Params->SetUserRate(rate);
    saveParamsToRAM(changed);
}

void TProbeCommBase::DumpEEPROM(uint8_t* dest, int eepnum) {
    for (int i = 0; i < 5 && identify(); ++i)
        enterMonitor();
    postProgress(5);
    const uint32_t half = static_cast<uint32_t>(EEPROM_SIZE) / 2;
    readEeprom(dest, 0, half, eepnum);
    postProgress(50);
    readEeprom(dest + half, half, half, eepnum);
    postProgress(100);
}

// ---- interface device

std::string TProbeCommBase::zrxReply(const std::string& expect, bool wantValue,
                                     uint32_t timeoutMs) {
    if (!waitMonPacket(timeoutMs)) throw TimeoutException("Time-out on read");
    if (lastMonHeader() == NAK) throw BadKeyException("NAK received");
    const auto payload = lastMonPayload();
    const std::string text(payload.begin(), payload.end());
    if (!wantValue) return "OK";
    const size_t at = text.find(expect);
    if (at == std::string::npos)
        throw BadKeyException("Requested key value " + expect + " not in ZRX response");
    std::string value = text.substr(at + expect.size());
    // The device ends its text with a zero byte.
    if (const size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return value;
}

std::string TProbeCommBase::zrxRead(const std::string& key, bool optional) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        try {
            parser->reset();
            commPort->start_zrx_tunnel(TUNNEL_READ_KEY);
            for (char c : key)
                commPort->putChar(c);
            commPort->finishNoLRC();
            std::string value = zrxReply("R" + key + "=", true, 200);
            if (optional) is_zrx = true;
            return value;
        } catch (const BadKeyException&) {
            if (!optional) throw;
            is_zrx = false;
            return {};
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    throw TProbeCommError("Timeout getting ZRX parameter.");
}

bool TProbeCommBase::zrxWrite(const std::string& key, const std::string& value) {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_WRITE_KEY);
    for (char c : key + "=" + value)
        commPort->putChar(c);
    commPort->finishNoLRC();
    return zrxReply("WOK", false, 200) == "OK";
}

void TProbeCommBase::zrxTunnelK() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_PREPARE);
    commPort->putByte(1);
    commPort->finishNoLRC();
    try {
        zrxReply("KOK", false, 50);
    } catch (const TimeoutException&) {
    }
}

void TProbeCommBase::zrxSave() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_STORE);
    commPort->finishNoLRC();
    if (zrxReply("SOK", false, 900) != "OK")
        throw TimeoutException("ZRX did not acknowledge save command");
}

void TProbeCommBase::zrxReset() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_RESET);
    commPort->finishNoLRC();
    if (zrxReply("TOK", false, 200) != "OK") throw TimeoutException("ZRX did not reset properly");
}

void TProbeCommBase::zrxReadAmbients() {
    parser->zrxAmbEvent->Reset();
    commPort->start_zrx_tunnel(TUNNEL_TEMPERATURES);
    commPort->finishNoLRC();
    waitEventFor(*parser->monEvent, 500, [this] { return parser->zrxAmbEvent->IsSet(); });
}

// ---- TProbeComm

TProbeComm::TProbeComm(std::string portName, int32_t index, TUserCallback callback,
                       TEvent* baud_event, std::unique_ptr<TProbeLink> link, TProbeEnvironment env,
                       TThreadList* registry)
    : TProbeCommBase(std::move(portName), baud_event, index, std::move(link), std::move(env)),
      m_registry(registry), FUserCallback(std::move(callback)) {
    ClearAverages();
}

void TProbeComm::SetuserCallBack(TUserCallback callback) {
    std::lock_guard g(m_userMutex);
    FUserCallback = std::move(callback);
}

double TProbeComm::getLastTemperature(bool z) const {
    if (z) return lastReceivedTemperature2;
    return Params1->FSwlXo ? lastReceivedTemperature1 : lastReceivedTemperature;
}

void TProbeComm::getDataPointWithPeak(core::TDataPointV3& dp) const {
    dp = reading;
    if (Params1->FPeakMode)
        dp.CurrentValue2 = static_cast<float>(lastReceivedPeakTemp);
    else if (Params1->FVarMode)
        dp.TemperatureValue1 = static_cast<float>(lastReceivedMean);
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
    params::TProbeParams& all = getParams();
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
    params::TProbeParams& all = getParams();
    const params::TCalTables* tables = z ? CalTablesZ.get() : CalTablesY.get();
    const params::TProbeParams* prm = z ? all.Z_Params.get() : &all;
    if (!tables || !prm) return 0;
    double t = prm->FenableEmissivity ? tables->chans[0]->I2T_Emiss->LookUp(current)
                                      : tables->chans[0]->I2T->LookUp(current);
    if (prm->FenableFit && prm->FfitTable) t = prm->FfitTable->LookUp(t);
    return t;
}

void TProbeComm::ApplyNewSlope(double slope) {
    const double firstY =
        CalTablesY->R2T && CalTablesY->R2T->Count() > 0 ? CalTablesY->R2T->Get(0).Y : 0;
    Params1->FemissivityTable->assignRows({{slope, firstY, 0}});
    Params1->FenableEmissivity = true;
    dwl.BuildR2T(nullptr, *CalTablesY, *Params1, 1.0f, false);
}

bool TProbeComm::NeedRateChange(double graphRate, bool allowMultipleRates) const {
    if (!(graphRate >= 1.0 / 1209600.0))
        throw std::runtime_error("We don't allow probe sample rates slower than 1/fortnight");
    const double probeRate = Params1->FuserRate;
    auto whole = [](double v) { return std::fabs(v - std::nearbyint(v)) <= 0.01; };
    if (allowMultipleRates && whole(graphRate) && whole(probeRate)) {
        const double g = std::nearbyint(graphRate), pr = std::nearbyint(probeRate);
        // A probe rate that rounds to 0 can never divide the graph rate.
        if (pr < 1) return haveProbeRate;
        return haveProbeRate && std::fmod(g, pr) != 0;
    }
    return haveProbeRate && std::fabs(graphRate - probeRate) > 0.01;
}

void TProbeComm::deliverReading() {
    const params::TProbeParams& prm = *Params1;
    lastReceivedTemperature = reading.TemperatureValue;
    lastReceivedTemperature1 = reading.TemperatureValue1;
    lastReceivedTemperature2 = reading.TemperatureValue2;
    lastReceivedCurrent = reading.CurrentValue;
    if (prm.FPeakMode && reading.CurrentValue2 != core::noPeakMarker)
        lastReceivedPeakTemp = reading.CurrentValue2;
    else if (prm.FVarMode &&
             (reading.TemperatureValue1 > 0 || std::isnan(reading.TemperatureValue1)))
        lastReceivedMean = reading.TemperatureValue1;
    else
        lastReceivedCurrent2 = reading.CurrentValue2;

    std::unique_lock user(m_userMutex);
    if (m_registry && m_registry->IsReading() && FUserCallback) {
        m_registry->SetActive(myActive, true);
        const uint32_t now = GetTickCount();
        if (getStartTime) {
            startTicks = now;
            timestamp = 0;
            m_timeAcc = 0;
            // Time stamps advance by the reading period, not by the clock, so that a reading
            // delayed on the line keeps its place. The period is kept with its fraction (a third
            // of a second at 3 Hz) so that long runs do not drift.
            incr = prm.FuserRate > 0 ? 1000.0 / prm.FuserRate : 0;
            getStartTime = false;
        } else if (addDelay || !(incr > 0)) {
            // Re-synchronised with the clock; also the way out for a probe reporting no rate.
            timestamp = now - startTicks;
            m_timeAcc = timestamp;
            addDelay = false;
        } else {
            m_timeAcc += incr;
            // A relative tolerance keeps 1000/3 * 3 at 1000, not 999.
            timestamp = static_cast<uint32_t>(std::floor(m_timeAcc * (1 + 1e-12) + 1e-9));
        }
        reading.TimeStamp = timestamp;
        const bool skip =
            saveOnlyPeaks && prm.FPeakMode && reading.CurrentValue2 == core::noPeakMarker;
        FUserCallback(this, skip ? nullptr : &reading);
    } else {
        user.unlock();
        if (idleReadingSink) idleReadingSink(*this, reading);
        getStartTime = true;
        if (m_registry) m_registry->SetActive(myActive, false);
    }
    if (averaging) avgBuffer.AddSample(reading);
}

void TProbeComm::doAveraging(bool avg, bool minMaxInSample_param) {
    averaging = avg;
    avgBuffer.SetInSample(minMaxInSample_param);
}

// ---- registry

void TThreadList::Add(std::unique_ptr<TProbeComm> thread) {
    m_list.push_back(std::move(thread));
}

TProbeComm* TThreadList::findId(const std::string& id) const {
    const std::string wanted = upper(id);
    for (const auto& t : m_list)
        if (upper(t->ID()) == wanted) return t.get();
    return nullptr;
}

TProbeComm* TThreadList::findByPortName(const std::string& name) const {
    const std::string wanted = upper(name.substr(0, name.find(':')));
    for (const auto& t : m_list)
        if (t->PortName == wanted) return t.get();
    return nullptr;
}

void TThreadList::Start() {
    for (auto& t : m_list)
        t->Start();
}

void TThreadList::Clear() {
    if (m_list.empty()) return;
    for (auto& t : m_list)
        t->kill();
    m_counter.WaitForZero(5000);
    // A thread still busy after the wait is joined when its object goes: freeing a running thread
    // would pull its data from under it.
    m_list.clear();
}

void TThreadList::ResetParsers() {
    for (auto& t : m_list)
        t->parser->reset();
}

void TThreadList::DoReading(bool read) {
    {
        std::unique_lock g(m_readDataLock);
        m_readData = read;
    }
    if (!read)
        for (auto& t : m_list)
            t->waitForCallback();
}

bool TThreadList::IsReading() const {
    std::shared_lock g(m_readDataLock);
    return m_readData;
}

bool TThreadList::IsActive(int32_t bit) const {
    std::shared_lock g(m_activeLock);
    return (m_activeThreads & bit) != 0;
}

void TThreadList::SetActive(int32_t bit, bool state) {
    std::unique_lock g(m_activeLock);
    if (((m_activeThreads & bit) != 0) != state) m_activeThreads ^= bit;
}

} // namespace pyrolog::probe
