/*
 * Drives a probe's flash loader over a LoaderLink. Each command is framed with a count and a
 * checksum. Each run enters the loader, erases every sector before its first write, programs the
 * words in chunks and sends the exit frame. Each command waits for an ACK or NAK and is retried up
 * to a limit. Any byte that arrives where none is expected fails the run. m_inLoader and m_secure
 * outlive a failed run, so the next program call resumes inside the loader without entering it
 * again.
 */
#include "firmware/FlashWriter.h"

#include "firmware/firmwareError.h"

#include <QTime>

#include <cstdio>

namespace pyrolog::firmware {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
const std::vector<uint8_t> entryBytes{0x02, 0x48, 0x48, 0x03};

} // namespace

TFlashWriter::TFlashWriter(LoaderLink& link, std::string displayName, LoaderTimings timings)
    : m_link(link), m_id(std::move(displayName)), m_t(timings) {}

// A frame is the command byte, the word count, each word high byte first, and the low 8 bits of
// the sum of all those bytes. For frame('X',{0}) this gives 'X', 1, 0, 0, 'X'+1.
std::vector<uint8_t> TFlashWriter::frame(uint8_t command, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> f{command, static_cast<uint8_t>(words.size())};
    for (uint16_t w : words) {
        f.push_back(static_cast<uint8_t>(w >> 8));
        f.push_back(static_cast<uint8_t>(w));
    }
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    return f;
}

// Gives 0 for an address that is out of range or not sector-aligned. Otherwise the first sector
// gives 0x80, the next 0x40, and so on.
int TFlashWriter::sectorBit(uint32_t sector) {
    if (sector < FlashStart || sector >= FlashEnd || (sector & ~SectorMask) != 0) return 0;
    return 0x80 >> ((sector - FlashStart) / SectorSize);
}

// The sum is taken in 64 bits, so a large base plus length cannot wrap.
void TFlashWriter::checkFitsFlash(const TBaseFile& file, const std::string& name) {
    for (const TTekHexSection& s : file.sections)
        if (s.base < FlashStart || uint64_t(s.base) + s.len > FlashEnd)
            throw FirmwareFileError(
                name, "The section at " + hexText(s.base, 6) + " with " + std::to_string(s.len) +
                          " words lies outside the probe's flash (" + hexText(FlashStart, 6) +
                          " to " + hexText(FlashEnd - 1, 6) + ")");
}

int TFlashWriter::percent_done() const {
    const uint64_t total = m_totalBytes.load();
    if (total == 0) return 0;
    const uint64_t scaled = uint64_t(m_bytesCompleted.load()) * 100;
    uint64_t q = scaled / total;
    const uint64_t twiceRest = 2 * (scaled % total);
    // With 8 bytes in total, 1 byte done is 12.5, which gives 12, and 3 bytes done is 37.5, which
    // gives 38.
    if (twiceRest > total || (twiceRest == total && (q & 1))) ++q; // halves to even
    return static_cast<int>(q);
}

void TFlashWriter::raise_error_if_present() const {
    if (!m_errorString.empty()) throw std::runtime_error(m_errorString);
}

void TFlashWriter::start_program(const std::string& fname, ProgressFn progress) {
    auto file = openSectionFile(fname);
    // A section outside flash throws before program is called, so nothing is sent for a refused
    // file.
    checkFitsFlash(*file, fname);
    program(std::move(file), std::move(progress));
}

// Resets the per-run state but keeps m_inLoader and m_secure from the last run.
void TFlashWriter::program(std::unique_ptr<TBaseFile> file, ProgressFn progress) {
    m_file = std::move(file);
    m_progress = std::move(progress);
    m_errorString.clear();
    m_bytesCompleted = 0;
    m_totalBytes = m_file->total_bytes;
    m_erased.clear();
    m_flashTouched = false;
    m_retries = 0;
    m_done = false;
    if (m_hooks.beforeRun) m_hooks.beforeRun();
    try {
        pause(m_t.startPause, false);
        m_listening = true;
        // A zero timeout drains bytes already queued without waiting.
        m_link.receive(milliseconds(0)); // whatever the stream left behind
        // Still in the loader from a failed run: entry is skipped, and the security mode found
        // then must match the file.
        if (m_inLoader) {
            m_flashTouched = true; // the flash holds an incomplete image already
            if (m_secure != m_file->is_enctypred())
                throw Failure{m_secure ? "Device is locked - only secure updates are allowed"
                                       : "Older firmware - contact Corvane for update procedure"};
        } else {
            enterLoader();
        }
        runSections();
        m_inLoader = false;
        finish();
    } catch (const Failure& f) {
        // Once flash has been erased, the exit frame is not sent, so the probe stays in its loader
        // for the next run. Before that point, finish leaves the loader as usual.
        if (m_flashTouched) {
            // Leaving the loader now would start an incomplete application.
            m_inLoader = true;
            m_state = ps_ready;
            m_listening = false;
            m_errorString =
                f.message + ". The firmware of probe " + m_id +
                " is incomplete: the probe stays in its flash loader. Keep it powered and "
                "start the update again with the same file.";
            if (m_hooks.afterRun) m_hooks.afterRun();
        } else {
            finish();
            m_errorString = f.message;
        }
        m_state = ps_ready;
    } catch (const LinkCancelledError&) {
        m_state = ps_ready;
        m_listening = false;
        m_done = true;
        if (m_hooks.afterRun) m_hooks.afterRun();
        throw;
    }
    m_done = true;
}

void TFlashWriter::enterLoader() {
    m_state = ps_wait_flash_ack;
    sendCommand(entryBytes);
    // The first reply must be an ACK.
    if (awaitReply(m_t.entryAck) != Event::ack)
        throw Failure{"Unable to enter flash programming mode"};
    m_state = ps_wait_second_ack;
    // For the second reply, ACK means secure, a timeout means not secure and NAK fails.
    const Event second = awaitReply(m_t.entryAck);
    if (second == Event::nak) throw Failure{"Unable to enter flash programming mode"};
    m_secure = second == Event::ack;
    m_inLoader = true;
    if (m_secure && !m_file->is_enctypred())
        throw Failure{"Device is locked - only secure updates are allowed"};
    if (!m_secure && m_file->is_enctypred())
        throw Failure{"Older firmware - contact Corvane for update procedure"};
    m_state = ps_ready;
}

void TFlashWriter::runSections() {
    for (const TTekHexSection& s : m_file->sections) {
        uint32_t offs = 0;
        while (offs < s.len) {
            // Words of one command: up to 64, all in one sector, and that sector erased.
            const uint32_t a = s.base + offs;
            const uint32_t sector = a & SectorMask;
            if (!m_erased.count(sector)) {
                // A failed erase returns false, and the loop retries the same offset. eraseSector
                // counts the retries and throws past the limit.
                if (!eraseSector(sector)) continue;
            }
            uint32_t n = 0;
            // A chunk ends at MaxProgramWords, at the section's end or at the next sector
            // boundary, whichever comes first.
            while (n < MaxProgramWords && offs + n < s.len && ((a + n) & SectorMask) == sector)
                ++n;
            programWords(s, offs, n);
            offs += n;
        }
    }
}

bool TFlashWriter::eraseSector(uint32_t sector) {
    const int bit = sectorBit(sector);
    if (bit == 0) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Bad sector address in send_erase (0x%08X)", sector);
        throw Failure{buf};
    }
    m_state = ps_wait_erase;
    m_flashTouched = true;
    sendCommand(frame('E', {static_cast<uint16_t>(bit)}));
    const Event e = awaitReply(m_t.eraseAck);
    if (e == Event::ack) {
        m_retries = 0;
        m_erased.insert(sector);
        return true;
    }
    // m_retries is shared by erase and program and reset by every ACK. A timeout retries at once,
    // while a NAK first waits strictly.
    if (++m_retries > MaxRetries) throw Failure{"Max retries exceeded on erase sector command"};
    if (e == Event::nak) pause(m_t.nakPause, true);
    return false;
}

void TFlashWriter::programWords(const TTekHexSection& s, uint32_t offs, uint32_t count) {
    const uint32_t a = s.base + offs;
    // The payload is the 32-bit address as a high word then a low word, followed by the data
    // words. Encrypted files use command 'C', others 'W'.
    std::vector<uint16_t> words{static_cast<uint16_t>(a >> 16), static_cast<uint16_t>(a)};
    words.insert(words.end(), s.mem.begin() + offs, s.mem.begin() + offs + count);
    const auto bytes = frame(m_file->is_enctypred() ? 'C' : 'W', words);
    for (;;) {
        m_state = ps_wait_prog;
        sendCommand(bytes);
        // Bytes are counted and progress is reported when the command is sent, before its reply.
        m_bytesCompleted += 2 * count;
        if (m_progress) m_progress(percent_done());
        const Event e = awaitReply(m_t.programAck);
        if (e == Event::ack) {
            m_retries = 0;
            return;
        }
        if (++m_retries > MaxRetries) throw Failure{"Max retries exceeded on program command"};
        if (e == Event::nak) pause(m_t.nakPause, true);
    }
}

void TFlashWriter::sendCommand(const std::vector<uint8_t>& bytes) {
    // Nothing may have come while nothing was expected.
    const auto early = m_link.receive(milliseconds(0));
    if (!early.empty()) unexpected(early.size());
    if (!m_link.send(bytes)) throw Failure{"Unable to send to probe " + m_id};
}

// Waits until the deadline for the first ACK or NAK. Earlier bytes are skipped, and any byte after
// the answer fails the run. Rounding up with ceil makes a sub-millisecond remainder still wait 1
// ms.
TFlashWriter::Event TFlashWriter::awaitReply(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Event::timeout;
        const auto bytes = m_link.receive(left);
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != ACK && bytes[i] != NAK) continue; // other bytes are ignored
            if (i + 1 < bytes.size()) unexpected(bytes.size() - i - 1);
            return bytes[i] == ACK ? Event::ack : Event::nak;
        }
    }
}

// Waits out the full time while reading. In strict mode any byte fails the run; otherwise bytes
// are discarded.
void TFlashWriter::pause(milliseconds ms, bool strict) {
    const auto deadline = Clock::now() + ms;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const auto bytes = m_link.receive(left);
        if (strict && !bytes.empty()) unexpected(bytes.size());
    }
}

// Always throws a Failure with the count, the probe and the time.
void TFlashWriter::unexpected(size_t count) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Got %d unexpected bytes on probe %s at %s",
                  static_cast<int>(count), m_id.c_str(),
                  QTime::currentTime().toString("hh:mm:ss.zzz").toStdString().c_str());
    throw Failure{buf};
}

// The result of sending the exit frame is not checked. The exit pause runs before the afterRun
// hook.
void TFlashWriter::finish() {
    m_state = ps_ready;
    m_listening = false;
    m_link.send(frame('X', {0}));
    m_inLoader = false;
    pause(m_t.exitPause, false);
    if (m_hooks.afterRun) m_hooks.afterRun();
}

} // namespace pyrolog::firmware
