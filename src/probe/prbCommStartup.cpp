// Identification and start-up of a probe: boot monitor, application, calibration and
// parameters.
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
#include "probe/prbCommDetail.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

// ---- identification and start-up

void TProbeCommBase::detectProbe() {
    try {
        // Behind a multiplexer the result of this wait is not checked: detection goes on either
        // way.
        if (multiplexed() && getState() != csZRx) waitAck(3000);
        zrxTunnelK();
        parser->reset();
        // identify returns true while the application runs. Each pass jumps to the monitor and
        // asks again, until the monitor or an interface device answers, or identify throws.
        while (identify())
            enterMonitor();
        if (getState() != csZRx) changeState(csProbePresent);
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception&) {
        // Any failure other than termination marks the channel as having no probe, clears the
        // interface flag, tells the main thread and rethrows.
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
    // Attempt 1 asks at once, attempt 2 first calls recoverLink, and attempts 3 to 7 first send a
    // stream stop. The eighth attempt throws, so at most seven identify commands go out, each
    // followed by a 30 ms pause and a 50 ms wait for the reply.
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
            // Only these three identities end the loop; an empty reply or any other first byte
            // counts as no answer.
            if (!reply.empty() && (reply[0] == ID_BOOT_MONITOR || reply[0] == ID_APPLICATION ||
                                   reply[0] == ID_INTERFACE_DEVICE))
                break;
        }
    }
    // The stream is resumed only when this call stopped it.
    if (stopSent) {
        sendCommand(CMD_RESUME_STREAM);
        waitKill(30);
    }
    if (multiplexed()) Startmon_event.Set();
    bool running = false;
    // The loop let through only three identities, so the default case is the interface device,
    // which marks the channel as ZRX.
    switch (reply[0]) {
    case ID_BOOT_MONITOR:
        readMonitorIdentity();
        if (getState() == csZRx) changeState(csConnecting);
        break;
    case ID_APPLICATION: {
        if (getState() == csZRx) changeState(csConnecting);
        params::fourByteArray version{0, 0, 0, 0};
        // The version is taken from reply bytes 2 to 5; a shorter reply leaves the remaining bytes
        // at 0.
        for (size_t i = 0; i < 4 && 2 + i < reply.size(); ++i)
            version[i] = reply[2 + i];
        Params1->SetAppVersion(version);
        running = true;
        break;
    }
    default:
        // What the state announces is in place before the state is.
        model_string = "ZRX";
        is_zrx = true;
        changeState(csZRx);
        break;
    }
    {
        // Cleared so that the next waitMonPacket or lastMonPayload does not see this identify
        // reply.
        auto g = parser->lock();
        parser->mon->reset();
    }
    return running;
}

void TProbeCommBase::recoverLink() {
    if (multiplexed()) {
        // A probe left in MODBUS mode (the 'M' a closing thread sends) hears nothing but MODBUS
        // frames: the exit frame brings it back to its boot monitor. The multiplexer relays at
        // the probe-side rate it was set to, so no rate scan is needed; the connection sends
        // each frame at once.
        commPort->startMonitorModbus();
        waitKill(10);
        if (Baudchange_event && !Baudchange_event->IsSet()) {
            // The multiplexers talk 230400 baud to their probes while the probes start, which a
            // probe in MODBUS mode does not hear: the window is told this probe is through, and
            // once the rate is back the frame goes again.
            Startmon_event.Set();
            // The result is not checked: after at most 4 s the frame is sent again either way.
            waitEventFor(*Baudchange_event, 4000, [] { return true; });
            commPort->startMonitorModbus();
            waitKill(10);
        }
        return;
    }
    waitKill(100);
    // Each scanned rate gets a reconnect and the exit frame, and the first rate that draws an ACK
    // within 50 ms ends the scan. No rate answering is not an error here, because identify simply
    // asks again.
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
    // Whichever rate answered, the port is left at DEFAULT_BAUD.
    if (commPort->BaudRate() != DEFAULT_BAUD) {
        commPort->Disconnect();
        commPort->SetBaudRateValue(DEFAULT_BAUD);
        commPort->Connect();
    }
}

void TProbeCommBase::readMonitorIdentity() {
    const std::vector<uint8_t> reply = lastMonPayload();
    std::string serial;
    // The serial is reply bytes 2 to 11, at most ten characters, cut at the first character that
    // is not alphanumeric, a space, '-' or '_'.
    for (size_t i = 2; i < 12 && i < reply.size(); ++i) {
        const char c = static_cast<char>(reply[i]);
        if (!(c == ' ' || c == '-' || c == '_' || std::isalnum(static_cast<unsigned char>(c))))
            break;
        serial += c;
    }
    // When the serial differs from the stored one, the user serial is reset to "[NOT READ]" until
    // the parameters are read again.
    if (serial != Corvane_serial_number) {
        user_serial_number = "[NOT READ]";
        Corvane_serial_number = serial;
    }
    const uint8_t version = reply.size() > 1 ? reply[1] : 0;
    char text[8];
    // The two nibbles of the version byte give the text: 0x23 gives "2.3" and 0x91 gives "9.1". A
    // byte of 0x80 or more marks a V9 probe, so 0x91 sets Fv9Probe.
    std::snprintf(text, sizeof text, "%X.%X", version >> 4, version & 15);
    Params1->FMonVersion = text;
    Params1->Fv9Probe = version >= 0x80;
    {
        auto g = parser->lock();
        parser->mon->reset();
    }
    // The monitor state and its event are cleared before asking, so the page-size wait sees only
    // the new reply.
    parser->resetMonEvent();
    sendCommand(CMD_PAGE_SIZE);
    // Monitor version 2.3 keeps its data header at 0x8000; other versions keep the value already
    // set.
    if (Params1->FMonVersion == "2.3") EEPROM_HEADER_ADDR = 0x8000;
    if (!waitMonPacket(3000)) throw TWaitPacketTimeout("Page size timeout");
    const std::vector<uint8_t> page = lastMonPayload();
    // A first byte of 64 means 64-byte pages and a 0x8000-byte EEPROM. Anything else, an empty
    // reply included, means 128-byte pages and 0x10000 bytes.
    if (!page.empty() && page[0] == 64) {
        EEPROM_PAGESIZE = 64;
        EEPROM_SIZE = 0x8000;
    } else {
        EEPROM_PAGESIZE = 128;
        EEPROM_SIZE = 0x10000;
    }
}

void TProbeCommBase::jumpTo(uint16_t address) {
    // When the lock is not taken within 200 ms, nothing is sent and the caller's ACK wait then
    // times out.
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
        // Two jumps are tried, each with a 3 s wait for the ACK, and the second failure throws.
        // Terminated stops the tries without throwing.
        for (int attempt = 1; attempt <= 2 && !Terminated(); ++attempt) {
            kickWatchdog();
            jumpTo(MONITOR_ADDRESS);
            if (waitAck(3000)) break;
            if (attempt == 2) throw TWaitAckError("ACK timeout");
        }
    }
    kickWatchdog();
    // The monitor is given about a second (20 × 50 ms), with a watchdog kick after each wait.
    for (int step = 0; step < 20; ++step) {
        waitKill(50);
        kickWatchdog();
    }
}

void TProbeCommBase::startApplication() {
    // wd_max comes before the start. The parser then expects application packets, and the start
    // counts as done when the application event fires within 8 s.
    wd_max(false);
    parser->reset();
    parser->SetState(psApp);
    sendCommand(CMD_START_APP);
    if (!waitEventFor(*parser->appEvent, 8000, [] { return true; }))
        throw EWaitAppStart("App did not start");
}

void TProbeCommBase::prepareTransfer() {
    // Only V9 probes get this, and the ACK result is not checked.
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
    // True only when the probe ACKs within 200 ms.
    return waitAck(200);
}

void TProbeCommBase::startStreaming() {
    wd_set();
    parser->reset();
    // Up to four tries of 3 s each, 12 s in all, before the ACK timeout is thrown.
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
                // The address is big-endian: a reply of 0x12 0x34 gives 0x1234. Replies under two
                // bytes are retried, with four tries at most.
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
    // A reply under three bytes counts as a time-out. Byte 0 is the page size, and bytes 1 and 2
    // are the big-endian end address.
    if (reply.size() < 3) throw TWaitPacketTimeout("timeout waiting page size");
    eepromPageSize = reply[0];
    eepromEndAddr = static_cast<uint16_t>(reply[1] << 8 | reply[2]);
}

void TProbeCommBase::readDataHeader(TEEDataHeader& header, int eeprom) {
    // Back to the monitor, or the interface device, before the header is read.
    while (identify())
        enterMonitor();
    uint8_t raw[8];
    readEeprom(raw, static_cast<uint32_t>(EEPROM_HEADER_ADDR), 8, eeprom);
    // Eight header bytes hold four big-endian words, in order: calibration address, calibration
    // size, parameter address, parameter size.
    header.calAddr = static_cast<uint16_t>(raw[0] << 8 | raw[1]);
    header.calSize = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
    header.parAddr = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    header.parSize = static_cast<uint16_t>(raw[6] << 8 | raw[7]);
}

params::TCalTables& TProbeCommBase::tablesFor(int eeprom) {
    if (eeprom == 1) return *CalTablesY;
    if (eeprom == 2) return *CalTablesZ;
    // Only 1 (Y) and 2 (Z) are accepted.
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
    // The parameter table is decoded against channel 0's table of the given tables, never as
    // Fahrenheit.
    tab.decompress(into, *tables.chans[0]->I2T, core::globals().hasAnalog);
}

void TProbeCommBase::initializeProbe() {
    // The monitor-side reads come first, each followed by a watchdog kick; the application starts
    // only after them.
    try {
        prepareTransfer();
        zrxTunnelK();
        // A zero first loss value resets both loss values to 1.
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
        // "VER-ERR", in any letter case, shows as Not Supported.
        user_serial_number = upper(serial) == "VER-ERR" ? std::string("Not Supported") : serial;
        Params1->applyUserEmissToGraph =
            core::config().readBool("ApplyUserE", user_serial_number, true);
        publishSnapshot();

        // The Z parameters are created when first needed and read from EEPROM 2. Without Z, the Z
        // flag is cleared, so the later steps skip the Z tables.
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
        // From here the probe's rate is known, which NeedRateChange requires.
        haveProbeRate = true;
        if (m_env.offerGraphRate) m_env.offerGraphRate(Params1->FuserRate);

        rebuildEmissTables();
        avgBuffer.dualHead = Params1->FdualHead || (dualEeprom && Params1->GetBB_Z_Enabled());

        // These steps use the flags as the parameter table left them, just before the flags are
        // cleared below.
        if (Params1->FSwlXo)
            dwl.swlxo.assign_chans(*Params1, *CalTablesY,
                                   Params1->GetBB_Z_Enabled() ? CalTablesZ.get() : nullptr);
        if (Params1->Dwlq_enabled) dwl.dwlq.new_params(*CalTablesY, *Params1);

        // The feature records restore these when the probe has any.
        Params1->FSwlXo = false;
        Params1->Dwlq_enabled = false;
        Params1->Dwlq_supported = false;

        zrxRead("log_start", true);
        // Behind a multiplexer without an interface device the records are read once the
        // application runs, with the stream stopped.
        const bool featuresAfterStart = multiplexed() && !is_zrx;
        // Otherwise the features are read now, while the monitor answers.
        if (!featuresAfterStart) readFeatures();

        changeState(csPaused);
        startApplication();
        // The started application must answer identify, or start-up fails.
        if (!identify())
            throw TProbeCommError("An error occurred while communicating with the probe.");
        if (is_zrx) {
            zrxTunnelK();
            model_string = zrxRead("model", false);
        } else {
            model_string.clear();
        }
        if (featuresAfterStart) {
            // A V9 probe with feature records enabled has its stream stopped for the read and
            // started again after it.
            if (Params1->Fv9Probe && !core::globals().noFeatureRecords) {
                stopStreaming();
                readFeatures();
                startStreaming();
            } else {
                readFeatures(); // sends nothing: no need to stop the stream
            }
        }

        if (graphBuffer_callback) graphBuffer_callback(*Params1, rLoadParams);
        if (dwl.dualWavelength) {
            dwl.BuildR2T(nullptr, *CalTablesY, *Params1, 1.0f, true);
            if (dualEeprom && Params1->GetBB_Z_Enabled() && Params1->Z_Params)
                dwl.BuildR2T(nullptr, *CalTablesZ, *Params1->Z_Params, 1.0f, false);
        }
        // The temperature range comes from the first and last Y of the ratio table when dual
        // wavelength is on and that table has rows, else from channel 0's table. For example, rows
        // from 600 to 1200 give 600 and 1200. An empty table leaves the previous range.
        const auto& table = dwl.dualWavelength && CalTablesY->R2T && CalTablesY->R2T->Count() > 0
                                ? *CalTablesY->R2T
                                : *CalTablesY->chans[0]->I2T;
        if (table.Count() > 0) {
            minTemp = static_cast<float>(table.Get(0).Y);
            maxTemp = static_cast<float>(table.Get(table.Count() - 1).Y);
        }
        // A V9 probe with Z enabled widens the range by the ends of the Z table.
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
        // Any failure other than termination sets the error state and is rethrown to connectLoop.
        changeState(csError);
        throw;
    }
}

void TProbeCommBase::rebuildEmissTables() {
    // The emissivity tables are rebuilt under the parser's lock, the same lock that lastMonPayload
    // takes.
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
    // Under the same lock, a failure here is only logged and never thrown.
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

} // namespace pyrolog::probe
