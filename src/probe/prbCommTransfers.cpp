// Memory transfers through the boot monitor, and parameters and tables to the running probe.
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
        applyFeatures();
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

std::vector<uint8_t> TProbeCommBase::DumpEEPROM(int eepnum) {
    for (int i = 0; i < 5 && identify(); ++i)
        enterMonitor();
    postProgress(5);
    // Sized now, after the probe was identified again: the EEPROM size may have changed.
    const auto size = static_cast<uint32_t>(std::max(EEPROM_SIZE, 0));
    std::vector<uint8_t> image(size);
    const uint32_t half = size / 2;
    readEeprom(image.data(), 0, half, eepnum);
    postProgress(50);
    readEeprom(image.data() + half, half, size - half, eepnum);
    return image;
}

} // namespace pyrolog::probe
