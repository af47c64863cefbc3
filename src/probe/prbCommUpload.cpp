// EEPROM writes through the boot monitor: pages, ranges, the data header, parameter tables,
// calibration and application uploads (on the probe thread).
#include "probe/prbCommThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/exUtils.h"
#include "core/globals.h"
#include "firmware/firmwareError.h"
#include "firmware/s19Reader.h"
#include "params/prbDlParameterTab.h"
#include "platform/wholeFile.h"
#include "probe/ProbeCommConstants.h"
#include "probe/prbCommDetail.h"

namespace pyrolog::probe {

namespace {

// The steps of a store in EEPROM, as its report names them.
std::string tableStep(int eeprom) {
    // The same helpers name each step in both plan() and written(), so the report matches planned
    // steps to written ones by equal text.
    return "EEPROM " + std::to_string(eeprom) + " parameter table";
}

std::string headerStep(int eeprom) {
    return "EEPROM " + std::to_string(eeprom) + " data header";
}

// Calibration upload files: N (little-endian), then the image of N bytes: room for the data
// header (8 bytes), then the calibration, which begins with its magic (file offset 10).
constexpr uint16_t kCalMagicDwl = 0xDEAD;
constexpr uint16_t kCalMagicSingle = 0xCA1B;
// The header is four 16-bit words, as putHeader lays them out.
constexpr size_t kDataHeaderSize = 8;
// The magic sits right after the header inside the image, which is file offset 10 once the two
// length bytes are counted.
constexpr size_t kCalMagicOffset = kDataHeaderSize;
// A calibration upload file: its image's length in two bytes, then the image.
constexpr platform::FileKind kCalibrationFile{"a calibration file", 2 + 0xFFFF};

// The words are written big-endian in the order calAddr, calSize, parAddr, parSize; for example,
// calAddr 0x0108 gives the bytes 01 08.
void putHeader(uint8_t* at, const TEEDataHeader& h) {
    const uint16_t words[] = {h.calAddr, h.calSize, h.parAddr, h.parSize};
    for (size_t i = 0; i < 4; ++i) {
        at[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        at[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
}

// Clears the write context however the write ends.
struct WriteScope {
    TWriteContext& c;
    // The context counts bytes from zero for this write, and the destructor clears active even
    // when the write throws.
    WriteScope(TWriteContext& context, uint32_t total) : c(context) {
        c.total = total;
        c.sofar = 0;
        c.active = true;
    }
    ~WriteScope() { c.active = false; }
};

} // namespace

void TProbeCommBase::writePage(const uint8_t* data, uint32_t addr, int eeprom) {
    const auto page = static_cast<uint32_t>(EEPROM_PAGESIZE);
    // Rounds down to the start of the page, truncated to 16 bits; for example, with a page of 64,
    // address 130 gives 128.
    const auto pageAddr = static_cast<uint16_t>(addr - addr % page);
    surviveHangUps([&] {
        prepareTransfer();
        for (int attempt = 0; attempt < 11; ++attempt) {
            {
                // The parser is reset while its lock is held, before each attempt's packet is
                // sent.
                auto g = parser->lock();
                parser->reset();
            }
            commPort->start(CMD_WRITE_PAGE);
            // Monitor version "2.3" takes no EEPROM number, while other versions get it before the
            // page address.
            if (Params1->FMonVersion != "2.3") commPort->putByte(static_cast<uint8_t>(eeprom));
            commPort->putWord(pageAddr);
            commPort->put_xp(data, page);
            commPort->finishCHK();
            // The first acknowledged attempt ends the write; after 11 unacknowledged attempts it
            // fails.
            if (waitAck(3000)) return;
        }
        throw TWaitAckTimeout("timeout waiting write ack");
    });
}

void TProbeCommBase::writeEeprom(const uint8_t* src, uint32_t addr, uint32_t len, int eeprom) {
    const auto page = static_cast<uint32_t>(EEPROM_PAGESIZE);
    // The sum is taken in 64 bits so that addr + len cannot wrap, and a page size of zero is
    // refused because writeRange divides by it.
    if (page == 0 || uint64_t(addr) + len > uint64_t(EEPROM_SIZE))
        throw TEepromOverrrunError("Attempt to write beyond end of EEPROM.");
    WriteScope scope(write_context, len);
    std::vector<uint8_t> buffer(page);
    // remaining is passed by reference and counted down, so a failure can report len - remaining;
    // for example, "128 of 300 bytes" written.
    uint32_t remaining = len;
    const uint32_t start = addr;
    try {
        writeRange(src, addr, remaining, eeprom, buffer);
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception& e) {
        // Say how far the write got: the bytes before that are in the probe, the rest is not.
        throw TProbeCommError(std::string(e.what()) + " (EEPROM " + std::to_string(eeprom) + ": " +
                              std::to_string(len - remaining) + " of " + std::to_string(len) +
                              " bytes from address " + std::to_string(start) + " were written)");
    }
}

void TProbeCommBase::writeRange(const uint8_t* src, uint32_t addr, uint32_t& remaining, int eeprom,
                                std::vector<uint8_t>& buffer) {
    const auto page = static_cast<uint32_t>(EEPROM_PAGESIZE);
    const uint32_t len = remaining;
    // Keeps write_context.sofar in step with the bytes already sent, for progress and for
    // romOperation's check after a failure.
    auto done = [&] { write_context.sofar = len - remaining; };
    // A page the range covers only in part is read first: the bytes around the range are the
    // page's own and go back unchanged. A page that cannot be read whole is never written.
    auto mergePage = [&](uint32_t pageAddr, uint32_t offset, uint32_t n) {
        readEeprom(buffer.data(), pageAddr, page, eeprom);
        kickWatchdog();
        std::copy_n(src, n, buffer.begin() + offset);
        writePage(buffer.data(), pageAddr, eeprom);
        kickWatchdog();
        src += n;
        remaining -= n;
        done();
    };
    // For example, with a page of 64, addr 100 and len 200: 28 bytes are merged into page 64, then
    // pages 128 and 192 are written whole (leaving 108, then 44), and the last 44 bytes are merged
    // into page 256.
    if (const uint32_t offset = addr % page; offset != 0 && remaining > 0) {
        postProgress(10);
        const uint32_t n = std::min(remaining, page - offset);
        mergePage(addr - offset, offset, n);
        addr += page - offset;
    }
    // A strict comparison: a final remainder of exactly one page still goes through mergePage,
    // which reads the page first.
    while (remaining > page) {
        std::copy_n(src, page, buffer.begin());
        kickWatchdog();
        writePage(buffer.data(), addr, eeprom);
        kickWatchdog();
        src += page;
        remaining -= page;
        done();
        // Progress runs from 10 to 90: with len 200 and sofar 92, 92 * 80 / 200 + 10 = 46.8, which
        // is posted as 47.
        postProgress(static_cast<int>(std::lround(double(write_context.sofar) * 80 / len + 10)));
        addr += page;
    }
    if (remaining > 0) mergePage(addr, 0, remaining);
}

void TProbeCommBase::writeDataHeader(const TEEDataHeader& header, int eeprom) {
    // Loops until identify() returns false, entering the monitor again on each pass.
    while (identify()) {
        kickWatchdog();
        enterMonitor();
    }
    uint8_t raw[kDataHeaderSize];
    putHeader(raw, header);
    // The header's page keeps everything else it holds.
    writeEeprom(raw, static_cast<uint32_t>(EEPROM_HEADER_ADDR), kDataHeaderSize, eeprom);
    kickWatchdog();
}

void TProbeCommBase::prepareUpload() {
    // Repeated calls within one store, such as writeFeatures followed by writeParamTable, do not
    // leave and re-enter the monitor.
    if (getState() == csUploading) return;
    postProgress(1);
    changeState(csPaused);
    stopStreaming();
    prepareTransfer();
    postProgress(2);
    kickWatchdog();
    postProgress(3);
    enterMonitor();
    postProgress(4);
    identify();
    changeState(csUploading);
}

void TProbeCommBase::uploadToEeprom(const uint8_t* data, uint32_t len, bool goRunning,
                                    bool writeHeader, int eeprom, uint32_t address,
                                    StoreReport* report, const std::string& dataStep) {
    // EEPROM 0 is the code EEPROM, which has no data header.
    if (writeHeader && eeprom == 0)
        throw std::logic_error("Attempt to write data header to code EEPROM");
    prepareUpload();
    prepareTransfer();
    writeEeprom(data, address, len, eeprom);
    if (report) report->written(dataStep);
    // The header goes last: until it is written the probe still finds the old table whole.
    if (writeHeader) {
        // EEPROM 2 takes the Z header and every other EEPROM takes the main one; writeParamTable
        // has already set parAddr and parSize in it.
        writeDataHeader(eeprom == 2 ? eeDataHeaderZ : eeDataHeader, eeprom);
        if (report) report->written(headerStep(eeprom));
    }
    if (goRunning) {
        changeState(csRunning);
        // The application is started only after every write and the header are done.
        surviveHangUps([this] { startApplication(); });
    }
}

// Places the table as high as it fits, aligned down to a page; for example, a size of 8192, a page
// of 64 and a len of 300 give end 7891, so the table starts at 7872 and ends at 8171.
uint32_t paramTableAddress(uint32_t eepromSize, uint32_t pageSize, uint32_t len) {
    const uint32_t end = (eepromSize - len - 1) & 0xFFFF;
    return pageSize ? end - end % pageSize : end;
}

void TProbeCommBase::writeParamTable(const uint8_t* data, uint32_t len, bool goRunning, int eeprom,
                                     StoreReport* report) {
    const uint32_t address = paramTableAddress(static_cast<uint32_t>(EEPROM_SIZE),
                                               static_cast<uint32_t>(EEPROM_PAGESIZE), len);
    TEEDataHeader& header = eeprom == 2 ? eeDataHeaderZ : eeDataHeader;
    // Refuses a table whose start would fall inside the calibration that the header describes,
    // with the sum taken in 64 bits.
    if (uint64_t(header.calAddr) + header.calSize > address)
        throw TEepromOverrrunError("The parameter table (" + std::to_string(len) +
                                   " bytes) would overwrite the calibration table.");
    // The header in memory is updated before the upload, which writes it after the table.
    header.parAddr = static_cast<uint16_t>(address);
    header.parSize = static_cast<uint16_t>(len);
    uploadToEeprom(data, len, goRunning, true, eeprom, address, report, tableStep(eeprom));
}

void TProbeCommBase::saveParamsToROM(const params::TProbeParams& params) {
    romOperation(&params, 0, {});
    if (graphBuffer_callback) graphBuffer_callback(params, rSaveParams);
}

void TProbeCommBase::romOperation(const params::TProbeParams* params, int kind,
                                  const std::string& filename) {
    struct Finish {
        TProbeCommBase& t;
        // Posts 100 on every way out of romOperation, including a throw.
        ~Finish() { t.postProgress(100); } // the requester sees the end, also on failure
    } finish{*this};
    switch (kind) {
    case 0: {
        if (!params) throw std::runtime_error("No parameters to store");
        {
            auto g = parser->lock();
            // Params1 is replaced under the parser's lock.
            Params1->Assign(*params);
        }
        postProgress(5);
        auto compressed = [&](params::TProbeParams& p, const params::TCalTables& tables) {
            {
                auto g = parser->lock();
                // Emissivity is converted with channel 0's I2T table under the parser's lock
                // before the parameters are compressed into a 1024-byte table.
                p.ConvertEmiss(*tables.chans[0]->I2T);
            }
            params::TDlParameterTab table(1024);
            table.compress(p);
            return table.bytes();
        };
        const auto main = compressed(*Params1, *CalTablesY);
        postProgress(10);
        // The second EEPROM is written only when BB_Z is enabled and Z parameters exist.
        const bool second = Params1->GetBB_Z_Enabled() && Params1->Z_Params;
        const bool featureArea =
            supports_features && Params1->Fv9Probe && !core::globals().noFeatureRecords;
        StoreReport report;
        // Steps are planned in the order they are written, so failNext can mark the first
        // unwritten step as the one that failed.
        if (featureArea) report.plan("feature area");
        for (int eeprom = 1; eeprom <= (second ? 2 : 1); ++eeprom) {
            report.plan(tableStep(eeprom));
            report.plan(headerStep(eeprom));
        }
        try {
            if (supports_features) {
                prepareUpload();
                writeFeatures();
                if (featureArea) report.written("feature area");
            }
            postProgress(30);
            // When a Z table follows, the first write leaves the probe in its monitor, and only
            // the last write starts the application.
            writeParamTable(main.data(), static_cast<uint32_t>(main.size()), !second, 1, &report);
            postProgress(75);
            if (second) {
                const auto z = compressed(*Params1->Z_Params, *CalTablesZ);
                writeParamTable(z.data(), static_cast<uint32_t>(z.size()), true, 2, &report);
            }
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception& e) {
            report.failNext(e.what());
            // The data header goes last, so the probe finds whole tables, old or new: it starts
            // again with them, and the thread reads them anew.
            const std::string text = report.text("The store in EEPROM", probeName());
            std::string why;
            // The result of measureAgain picks the error: StoreIncompleteError if the probe
            // measures again, otherwise TProbeCommError with the reason it gave.
            if (measureAgain(true, why))
                throw StoreIncompleteError(text + " The probe measures again with what its " +
                                           "EEPROM holds.");
            throw TProbeCommError(text + " The probe could not be made to measure again (" + why +
                                  ").");
        }
        return;
    }
    case 3: {
        // Every check comes before anything is sent: a wrong file leaves the EEPROM untouched.
        auto invalid = [&filename](const std::string& why) {
            return EUploadFileInvalid("The upload file is invalid. " + filename + ": " + why);
        };
        std::string bytes;
        try {
            bytes = platform::readWholeFile(filename, kCalibrationFile);
        } catch (const platform::WholeFileError& e) {
            throw EUploadFileInvalid("The upload file is invalid. " + std::string(e.what()) + ".");
        }
        const std::vector<uint8_t> file(bytes.begin(), bytes.end());
        // A "_z.cal" file goes to EEPROM 2 only on Fv9Probe probes, and to EEPROM 1 otherwise.
        const bool toZ = filename.find("_z.cal") != std::string::npos && Params1->Fv9Probe;
        const int eeprom = toZ ? 2 : 1;
        // Little-endian length: for example, the bytes 10 01 give n = 272, so the file must be 274
        // bytes long; a file shorter than two bytes gives 0 and fails the next check.
        const size_t n = file.size() >= 2 ? size_t(file[0] | file[1] << 8) : 0;
        // n must reach past the two magic bytes, so that the reads below stay inside the image.
        if (n < kCalMagicOffset + 2 || file.size() != 2 + n)
            throw invalid("its length (" + std::to_string(file.size()) +
                          " bytes) does not match the length it gives.");
        std::vector<uint8_t> image(file.begin() + 2, file.end());
        const uint16_t magic =
            static_cast<uint16_t>(image[kCalMagicOffset] << 8 | image[kCalMagicOffset + 1]);
        if (magic != kCalMagicDwl && magic != kCalMagicSingle) {
            char found[8];
            std::snprintf(found, sizeof found, "%04X", magic);
            throw invalid(std::string("it holds no calibration tables (its magic number is ") +
                          found + "h, not DEADh or CA1Bh).");
        }
        // The file's magic must match the probe's dwl.dualWavelength setting.
        if (magic != (dwl.dualWavelength ? kCalMagicDwl : kCalMagicSingle))
            throw invalid(dwl.dualWavelength ? "it is not for a dual-wavelength probe."
                                             : "it is for a dual-wavelength probe.");
        TEEDataHeader& header = eeprom == 2 ? eeDataHeaderZ : eeDataHeader;
        // The image goes where the probe reads its header (address 0 but on monitors that keep
        // the header at 8000h), and must end before the parameter table.
        const auto address = static_cast<uint32_t>(EEPROM_HEADER_ADDR);
        // The overlap is checked only when a parameter table is recorded in the header.
        if (header.parSize > 0 && address + n > header.parAddr)
            throw invalid("its calibration (" + std::to_string(n) +
                          " bytes) would overwrite the parameter table.");
        // The header written points at where the calibration really is, right after it.
        TEEDataHeader written = header;
        written.calAddr = static_cast<uint16_t>(address + kDataHeaderSize);
        // For example, with n = 272 the calibration starts 8 bytes after the header address and is
        // 264 bytes long.
        written.calSize = static_cast<uint16_t>(n - kDataHeaderSize);
        // The header replaces the image's first 8 bytes, so the header and the calibration go out
        // in one write.
        putHeader(image.data(), written);
        const std::string where = "EEPROM " + std::to_string(eeprom);
        try {
            // writeHeader is false because the header is inside the image, and goRunning is false
            // so that a failed start can be reported below as separate from the write.
            uploadToEeprom(image.data(), static_cast<uint32_t>(n), false, false, eeprom, address);
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception& e) {
            // Started on half a calibration the probe would measure wrong temperatures.
            throw TProbeCommError(std::string(e.what()) + ". The calibration in " + where +
                                  " is incomplete: the probe stays in its boot monitor until " +
                                  "a calibration file is uploaded whole.");
        }
        // The header in memory changes only after the whole image is written.
        header = written; // the size kept in memory follows the upload
        const std::string stored = "The calibration tables from " + filename +
                                   " were stored whole in " + where + " (" + std::to_string(n) +
                                   " bytes)";
        core::logEvent(dispName + ": " + stored);
        try {
            changeState(csRunning);
            surviveHangUps([this] { startApplication(); });
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception& e) {
            throw TProbeCommError(stored +
                                  ", but the probe did not start measuring with them: " + e.what());
        }
        return;
    }
    case 4: {
        firmware::TLoad load;
        try {
            load.ReadFile(filename);
            // Every file check runs before the monitor is entered.
            load.checkFits(appAddr, eepromEndAddr, filename);
        } catch (const firmware::FirmwareFileError& e) {
            throw EUploadFileInvalid(e.what());
        }
        // An empty load skips the check of its start address.
        if (load.size > 0 && load.base != appAddr)
            throw EUploadFileInvalid(filename + ": the application starts at address " +
                                     std::to_string(load.base) + ", the probe's at " +
                                     std::to_string(appAddr) + ".");
        // If the failure comes before writeEeprom starts, total stays 0 and the original error is
        // rethrown unchanged.
        write_context.total = write_context.sofar = 0; // counts the pages of this write only
        try {
            uploadToEeprom(load.Raw.data(), load.size, true, false, 0, appAddr);
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception& e) {
            // Rethrows unchanged when no byte was written or when every byte was, since then the
            // failure lies elsewhere, for example in starting the application.
            if (write_context.total == 0 || write_context.sofar == write_context.total) throw;
            // Started on half an application the probe would run garbage.
            throw TProbeCommError(std::string(e.what()) +
                                  ". The application in the code EEPROM "
                                  "is incomplete: the probe stays in its boot monitor until an "
                                  "application file is written whole.");
        }
        core::logEvent(dispName + ": application written from " + filename);
        return;
    }
    default:
        throw std::logic_error("Unknown EEPROM operation " + std::to_string(kind));
    }
}

} // namespace pyrolog::probe
