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
#include "probe/storeReport.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

// Asks the boot monitor for len bytes starting at addr. A monitor that reports version "2.3" gets
// no EEPROM selector byte before the address. The reply is waited for up to 3000 and a timeout
// throws. The bytes themselves are picked up afterwards by the caller through lastMonPayload.
void TProbeCommBase::readBlock(uint16_t addr, int eeprom, uint8_t len) {
    surviveHangUps([&] {
        parser->reset();
        commPort->start(CMD_READ_EEPROM);
        if (Params1->FMonVersion != "2.3") commPort->putByte(static_cast<uint8_t>(eeprom));
        commPort->putWord(addr);
        commPort->putByte(len);
        commPort->finish();
        if (!waitMonPacket(3000)) throw TWaitPacketTimeout("timeout waiting for data block");
    });
}

// Copies len bytes of one EEPROM into dest in chunks of at most 255 bytes. For example, len 600 is
// read as 255, 255 and 90 bytes. The bound check widens to 64 bits so that addr + len cannot wrap
// past EEPROM_SIZE.
void TProbeCommBase::readEeprom(uint8_t* dest, uint32_t addr, uint32_t len, int eeprom) {
    if (uint64_t(addr) + len > uint64_t(EEPROM_SIZE))
        throw TEepromOverrrunError("Attempt to read beyond end of EEPROM.");
    while (len > 0) {
        const uint32_t chunk = len >= 256 ? 255 : len;
        // The watchdog is kicked only before full-size chunks, so a single short read never kicks
        // it.
        if (len >= 256) kickWatchdog();
        bool done = false;
        // Each chunk gets up to six reads. A reply of the wrong length resets the monitor parser
        // under the parser's lock before the next try.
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
        // The pointer, address and remaining count advance together, so after the final chunk len
        // is exactly zero.
        dest += chunk;
        addr += chunk;
        len -= chunk;
    }
}

namespace {

// One lookup table to upload. code tags it on the wire, invert asks for reciprocal Y values, and
// name labels it in the store report and the log.
struct TableToSend {
    char code;
    const params::TLookupTable* table;
    bool invert;
    const char* name;
};

// The tables a RAM store sends after the parameter message, in the order they are sent.
std::vector<TableToSend> tablesToSend(const params::TProbeParams& p) {
    // In dwl mode the main emissivity table goes under the dwl code, and two per-channel
    // emissivity tables are added at the end.
    const bool dwlProbe = p.FdwlMode;
    std::vector<TableToSend> tables = {
        {TABLE_FIT, p.FfitTable.get(), false, "fit table"},
        {TABLE_AVERAGING, p.FvdepthTable.get(), false, "averaging depth table"},
        {dwlProbe ? TABLE_EMISSIVITY_DWL : TABLE_EMISSIVITY, p.FemissivityTable.get(),
         p.version == 17, "emissivity table"},
        {TABLE_ANALOG_VOLTAGE, p.FAnalogVoltageTable.get(), false, "analog voltage table"},
        {TABLE_ANALOG_CURRENT, p.FAnalogCurrentTable.get(), false, "analog current table"},
    };
    if (dwlProbe) {
        tables.push_back(
            {TABLE_EMISSIVITY, p.FemissivityTable1.get(), false, "channel 1 emissivity table"});
        tables.push_back({TABLE_EMISSIVITY_CHAN2, p.FemissivityTable2.get(), false,
                          "channel 2 emissivity table"});
    }
    // Tables that are not present are dropped here. This keeps planning, sending and failure
    // reporting working from the same list.
    std::erase_if(tables, [](const TableToSend& t) { return !t.table; });
    return tables;
}

// Registers every item of one head's store in the report, parameters first and then the tables in
// sending order. head prefixes each label, for example "second head fit table".
void planRamStore(StoreReport& report, const params::TProbeParams& p, const std::string& head) {
    report.plan(head + "parameters");
    for (const TableToSend& t : tablesToSend(p))
        report.plan(head + t.name);
}

} // namespace

// Gives the port name alone, or the port name with the user serial in parentheses when one is set.
std::string TProbeCommBase::probeName() const {
    return user_serial_number.empty() ? PortName : PortName + " (" + user_serial_number + ")";
}

// Uploads params to the probe's RAM. The upload is skipped when a rate is already known and params
// match the current set, but ratio tables are still rebuilt and the callback still runs. A partial
// store throws StoreIncompleteError only after all of that has been done.
void TProbeCommBase::saveParamsToRAM(const params::TProbeParams& params) {
    std::string incomplete;
    if (!(haveProbeRate && params.IsSameAs(*Params1))) {
        StoreReport report;
        try {
            {
                auto g = parser->lock();
                // Params1 is replaced under the parser's lock, as is every write to the shared
                // parameter sets in this method.
                Params1->Assign(params);
            }
            // A second head is stored only when it is enabled and its parameter set exists.
            const bool second = Params1->GetBB_Z_Enabled() && Params1->Z_Params;
            // Everything is planned before anything is sent, so a failure part way through can
            // still name each item that was never stored.
            planRamStore(report, *Params1, {});
            if (second) planRamStore(report, *Params1->Z_Params, "second head ");
            postProgress(10);
            changeState(csUploading);
            stopStreaming();
            postProgress(20);
            kickWatchdog();
            {
                auto g = parser->lock();
                // Emissivity is converted with the first Y calibration channel before the message
                // is formatted from Params1.
                Params1->ConvertEmiss(*CalTablesY->chans[0]->I2T);
            }
            params::TDlParameterTab message(1024);
            message.formatSoftParmMsg(*Params1, params.FdualHead, false);
            // The returned flag is not used here. Outcomes reach the report, and the report
            // decides whether an incomplete store is thrown.
            sendParamsToRam(message.bytes(), params.FdualHead, *Params1, &report);
            postProgress(50);
            if (second) {
                params::TProbeParams& z = *Params1->Z_Params;
                {
                    auto g = parser->lock();
                    // The second head takes the first head's send flags before its own message is
                    // built.
                    z.FsendTemp = Params1->FsendTemp;
                    z.FsendCurrent = Params1->FsendCurrent;
                    z.ConvertEmiss(*CalTablesZ->chans[0]->I2T);
                }
                params::TDlParameterTab zMessage(1024);
                zMessage.formatSoftParmMsg(z, params.FdualHead, true);
                postProgress(70);
                sendParamsToRam(zMessage.bytes(), params.FdualHead, z, &report, "second head ");
            }
            postProgress(80);
            applyFeatures();
            postProgress(90);
            startStreaming();
            changeState(csRunning);
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception& e) {
            // The first item still unsettled in the report is marked with this error. The
            // exception type then depends on whether streaming could be restarted.
            report.failNext(e.what());
            // The probe's stream was stopped for the store: it streams again with what it took.
            std::string why;
            if (measureAgain(false, why))
                throw StoreIncompleteError(report.text("The store in RAM", probeName()) +
                                           " The probe measures again.");
            throw TProbeCommError(report.text("The store in RAM", probeName()) +
                                  " The probe could not be made to measure again (" + why + ").");
        }
        // The probe measures on with what it took; the requester hears what that is.
        if (!report.complete()) incomplete = report.text("The store in RAM", probeName());
    }
    postProgress(98);
    rebuildRatioTables();
    first_var = true;
    if (graphBuffer_callback) graphBuffer_callback(params, rSaveParams);
    if (!incomplete.empty()) throw StoreIncompleteError(incomplete);
}

// Sends one formatted parameter message and then, only if it is acknowledged, that head's tables.
// It returns true only when the message and every table were acknowledged.
bool TProbeCommBase::sendParamsToRam(const std::vector<uint8_t>& message, bool dualHead,
                                     const params::TProbeParams& params, StoreReport* report,
                                     const std::string& head) {
    prepareTransfer();
    commPort->start(dualHead ? CMD_PARAMS_DUAL : CMD_PARAMS_SINGLE);
    commPort->put_xp(message.data(), message.size());
    // The parser is reset before the frame is finished, so an acknowledgement that arrives after
    // sending is not cleared.
    parser->reset();
    commPort->finish();
    const bool acked = waitAck(3000);
    kickWatchdog();
    if (report) {
        if (acked)
            report->written(head + "parameters");
        else
            report->failed(head + "parameters", "not acknowledged");
    }
    bool ok = acked && sendTables(params, report, head);
    // Without an acknowledgement none of the tables are attempted, and each one is reported as not
    // sent.
    if (!acked) {
        logError("the probe did not acknowledge its new parameters");
        if (report)
            for (const TableToSend& t : tablesToSend(params))
                report->failed(head + t.name, "not sent");
    }
    // The emissivity tables are rebuilt whatever the outcome of the upload.
    rebuildEmissTables();
    return ok;
}

// Uploads the tables in list order. After the first table that is not acknowledged, the rest are
// skipped and reported as not sent, and false is returned.
bool TProbeCommBase::sendTables(const params::TProbeParams& p, StoreReport* report,
                                const std::string& head) {
    bool ok = true;
    for (const TableToSend& t : tablesToSend(p)) {
        if (!ok) {
            if (report) report->failed(head + t.name, "not sent");
            continue;
        }
        ok = sendTable(t.code, *t.table, t.invert);
        if (report) {
            if (ok)
                report->written(head + t.name);
            else
                report->failed(head + t.name, "not acknowledged");
        }
        if (!ok)
            logError(std::string("table '") + t.code +
                     "' was not acknowledged; later tables not sent");
    }
    return ok;
}

// Works on a copy, so inverting never alters the caller's table. A Y of 0.5 is sent as 2, while a
// Y of 0 stays 0.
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
        // Acknowledgements of single entries are waited for but not checked. Only the
        // acknowledgement of the end frame decides the result.
        waitAck(3000);
        kickWatchdog();
    }
    commPort->start(CMD_TABLE_END);
    commPort->putChar(code);
    // Only the low byte of the entry count is sent; a table of 12 entries sends 12.
    commPort->putByte(static_cast<uint8_t>(copy.Count() & 0xFF));
    parser->resetMonEvent();
    commPort->finish();
    const bool acked = waitAck(3000);
    kickWatchdog();
    return acked;
}

void TProbeCommBase::changeRate(double rate) {
    // Written as !(rate > 0) so that NaN is rejected along with zero and negative rates.
    if (!(rate > 0)) throw std::runtime_error("Invalid probe rate " + std::to_string(rate));
    // Changes only the rate, on both heads, by sending a modified copy of the current parameters
    // through the full RAM store path.
    params::TProbeParams changed("change-rate");
    changed.Assign(*Params1);
    changed.SetUserRate(rate);
    if (changed.Z_Params) changed.Z_Params->SetUserRate(rate);
    saveParamsToRAM(changed);
}

std::vector<uint8_t> TProbeCommBase::DumpEEPROM(int eepnum) {
    std::vector<uint8_t> image;
    try {
        // Makes up to five attempts to enter the monitor, stopping as soon as identify() returns
        // false.
        surviveHangUps([this] {
            for (int i = 0; i < 5 && identify(); ++i)
                enterMonitor();
        });
        postProgress(5);
        // Sized now, after the probe was identified again: the EEPROM size may have changed.
        const auto size = static_cast<uint32_t>(std::max(EEPROM_SIZE, 0));
        image.assign(size, 0);
        // The image is read in two halves so progress can be posted in between. A size of 8191 is
        // read as 4095 bytes and then 4096 bytes.
        const uint32_t half = size / 2;
        readEeprom(image.data(), 0, half, eepnum);
        postProgress(50);
        readEeprom(image.data() + half, half, size - half, eepnum);
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception& e) {
        // The read changed nothing in the probe: it goes back to measuring as it was.
        std::string why;
        const bool back = measureAgain(false, why);
        throw TProbeCommError(
            std::string(e.what()) + ". EEPROM " + std::to_string(eepnum) + " was not read whole. " +
            (back ? "The probe measures again."
                  : "The probe could not be made to measure again (" + why + ")."));
    }
    // The image is whole whatever happens next: a probe that does not come back is reported, the
    // image still handed over.
    if (std::string why; !measureAgain(false, why))
        logError("EEPROM " + std::to_string(eepnum) +
                 " was read whole, but the probe could not be made to measure again (" + why + ")");
    // The image is returned even when the probe did not resume measuring; that case is only
    // logged.
    return image;
}

} // namespace pyrolog::probe
