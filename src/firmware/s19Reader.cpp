/*
 * Turns an S-record file into one flat image. parseRecord checks each line's hex pairs, count byte
 * and checksum and splits off address and data; ReadStream keeps only non-empty S2 data in an
 * address-ordered map, refusing overlaps, then lays the blocks into an image filled with 0xFF and
 * assigns the members only once every check has passed.
 */
#include "firmware/s19Reader.h"

#include "firmware/firmwareError.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

namespace pyrolog::firmware {

namespace {

// Address bytes of each record type S0..S9 (0: reserved type).
constexpr int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

struct Record {
    int type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

Record parseRecord(const std::string& line, const std::string& name, int lineNo) {
    auto fail = [&](const std::string& what) -> FirmwareFileError {
        return FirmwareFileError(name, what + " in line " + std::to_string(lineNo));
    };
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
        throw fail("Not an S-record");
    const int type = line[1] - '0';
    if (addressBytes[type] == 0) throw fail("Unknown S-record type S" + std::to_string(type));
    std::vector<uint8_t> bytes; // count, address, data, checksum
    // An odd length is refused before pairing, so line[i + 1] is always in range.
    if (line.size() % 2 != 0) throw fail("Incorrect record length");
    for (size_t i = 2; i < line.size(); i += 2) {
        const auto hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        if (!hi || !lo) throw fail("Bad hexadecimal digit");
        bytes.push_back(static_cast<uint8_t>(*hi * 16 + *lo));
    }
    // The count byte counts the bytes after itself: an S2 record with count 08 holds three address
    // bytes, four data bytes and the checksum; fewer than address bytes plus one leaves no room
    // for the checksum.
    const size_t count = bytes[0];
    if (bytes.size() != count + 1 || count < size_t(addressBytes[type]) + 1)
        throw fail("Incorrect record length");
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    // The checksum is the ones' complement of the low byte of the sum: a sum of 0x1C3 needs a
    // checksum of 0x3C.
    if (static_cast<uint8_t>(~sum) != bytes.back()) throw fail("Bad checksum");
    Record r;
    r.type = type;
    for (int i = 0; i < addressBytes[type]; ++i)
        r.address = r.address << 8 | bytes[1 + size_t(i)];
    r.data.assign(bytes.begin() + 1 + addressBytes[type], bytes.end() - 1);
    return r;
}

} // namespace

void TLoad::ReadFile(const std::string& path) {
    std::istringstream in(readFirmwareFile(path, sRecordFile, "Unable to open the file"));
    ReadStream(in, path);
}

void TLoad::ReadStream(std::istream& in, const std::string& name) {
    std::map<uint32_t, std::pair<int, std::vector<uint8_t>>> blocks; // address -> line, data
    uint32_t recordCount = 0, s2Count = 0, otherData = 0;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        if (line[0] == ':')
            throw FirmwareFileError(name, "This is an Intel HEX file, not an S-record file (line " +
                                              std::to_string(lineNo) + ")");
        Record r = parseRecord(line, name, lineNo);
        ++recordCount;
        if (r.type == 1 || r.type == 3) ++otherData;
        // Only S2 records with data go into the image; S1 and S3 are counted for the error message
        // and other types only verified.
        if (r.type != 2 || r.data.empty()) continue;
        ++s2Count;
        // An S2 address has three bytes, so adding at most 255 data bytes cannot wrap.
        const uint32_t end = r.address + static_cast<uint32_t>(r.data.size());
        // Neighbours in address order must not overlap this record.
        auto next = blocks.lower_bound(r.address);
        if (next != blocks.end() && next->first < end)
            throw FirmwareFileError(name, "Overlapping data at address " + hexText(r.address, 6) +
                                              " in line " + std::to_string(lineNo));
        if (next != blocks.begin()) {
            auto prev = std::prev(next);
            // A block at 0x1000 with 16 bytes ends at 0x1010, so a record at 0x1008 is refused and
            // one at 0x1010 is accepted.
            if (prev->first + prev->second.second.size() > r.address)
                throw FirmwareFileError(name, "Overlapping data at address " +
                                                  hexText(r.address, 6) + " in line " +
                                                  std::to_string(lineNo));
        }
        blocks.emplace(r.address, std::make_pair(lineNo, std::move(r.data)));
    }
    if (in.bad()) throw FirmwareFileError(name, "Unable to read the file");
    if (s2Count == 0)
        throw FirmwareFileError(
            name, otherData ? "The file holds S1 or S3 records only; a probe application needs "
                              "S2 records"
                            : "The file holds no S2 data records");
    const uint32_t first = blocks.begin()->first;
    const auto& last = *blocks.rbegin();
    // The span runs from the lowest address to the end of the highest block, so gaps count:
    // 16-byte blocks at 0x0000 and 0xFFF0 give 65536.
    const uint64_t span = uint64_t(last.first) + last.second.second.size() - first;
    if (span > MaxSize)
        throw FirmwareFileError(name, "Load size exceeds 64K (line " +
                                          std::to_string(last.second.first) + ")");
    std::vector<uint8_t> image(static_cast<size_t>(span), 0xFF);
    for (const auto& [address, block] : blocks)
        std::copy(block.second.begin(), block.second.end(), image.begin() + (address - first));
    Raw = std::move(image);
    size = static_cast<uint32_t>(span);
    base = first;
    records = recordCount;
    dataRecords = s2Count;
}

void TLoad::checkFits(uint32_t appAddr, uint32_t endAddr, const std::string& name) const {
    // Compared in 64 bits so nothing wraps: application address 0x8000 with 0x8000 bytes ends at
    // 0x10000, which fits when the end address is 0xFFFF.
    if (uint64_t(appAddr) + size > uint64_t(endAddr) + 1)
        throw FirmwareFileError(name, "The application of " + std::to_string(size) +
                                          " bytes does not fit the probe's code memory from "
                                          "address " +
                                          hexText(appAddr, 4) + " to " + hexText(endAddr, 4));
}

} // namespace pyrolog::firmware
