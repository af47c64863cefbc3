#pragma once
// Programs a firmware section file into the flash of a V9 probe through the probe's boot loader.
// The loader dialogue: the entry bytes 02 48 48 03 (one ACK from a legacy loader, two from a
// secure one), then command frames (command, word count n, n words high byte first, checksum)
// each answered by ACK 06 or NAK 15: sector erase 'E', program 'W' (plain) or 'C' (enciphered)
// with at most 64 words, and exit 'X'. Failed commands are retried; a run blocks its thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware/LoaderLink.h"
#include "firmware/LoaderTimings.h"
#include "firmware/TekHex.h"

namespace pyrolog::firmware {

enum TPrbState { ps_wait_flash_ack, ps_wait_second_ack, ps_ready, ps_wait_prog, ps_wait_erase };

class TFlashWriter {
public:
    static constexpr uint32_t SectorSize = 0x8000; // words
    static constexpr uint32_t SectorMask = 0xFFFF8000u;
    static constexpr uint32_t FlashStart = 0x300000; // word addresses
    static constexpr uint32_t FlashEnd = 0x340000;
    static constexpr uint32_t MaxProgramWords = 64;
    static constexpr int MaxRetries = 10;

    // Called after every program command with percent_done().
    using ProgressFn = std::function<void(int percent)>;
    // Around a run, for links whose analog outputs must be switched off meanwhile: beforeRun
    // before anything is sent, afterRun once the run has ended (also after a failure or a
    // cancelled run). Called on the writer's thread; they must not throw.
    using Hooks = LinkHooks;

    TFlashWriter(LoaderLink& link, std::string displayName, LoaderTimings timings = {});

    // Reads `fname` (".x00" or ".xx0") and programs it; returns when the run has ended. A file
    // that cannot be used raises FirmwareFileError before anything is sent. Failures of the
    // dialogue end up in errorString(). LinkCancelledError when the link was cancelled.
    void start_program(const std::string& fname, ProgressFn progress = {});
    // The same for sections already read.
    void program(std::unique_ptr<TBaseFile> file, ProgressFn progress = {});

    int percent_done() const;
    uint32_t byte_len() const { return m_totalBytes.load(); }
    bool Listening() const { return m_listening.load(); }
    bool Done() const { return m_done.load(); }
    TPrbState state() const { return m_state.load(); }
    const std::string& errorString() const { return m_errorString; }
    void raise_error_if_present() const;
    // A run that failed after it had erased flash leaves the probe in its loader: the next run
    // of this writer continues there without the entry bytes.
    bool leftInLoader() const { return m_inLoader.load(); }
    // The probe is known to sit in its loader already (an earlier run failed part-way).
    void assumeInLoader(bool secure) {
        m_inLoader = true;
        m_secure = secure;
    }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    static std::vector<uint8_t> frame(uint8_t command, const std::vector<uint16_t>& words);
    // Erase bit of the sector starting at `sector`; 0 when there is none.
    static int sectorBit(uint32_t sector);
    // Every section must lie in the flash; FirmwareFileError naming `name` otherwise.
    static void checkFitsFlash(const TBaseFile& file, const std::string& name);

private:
    enum class Event { ack, nak, timeout };
    struct Failure {
        std::string message;
    };

    void enterLoader();
    void runSections();
    bool eraseSector(uint32_t sector);
    void programWords(const TTekHexSection& s, uint32_t offs, uint32_t count);
    void sendCommand(const std::vector<uint8_t>& bytes);
    Event awaitReply(std::chrono::milliseconds timeout);
    void pause(std::chrono::milliseconds ms, bool strict);
    [[noreturn]] void unexpected(size_t count);
    void finish();

    LoaderLink& m_link;
    std::string m_id;
    LoaderTimings m_t;
    Hooks m_hooks;
    std::unique_ptr<TBaseFile> m_file;
    ProgressFn m_progress;
    std::atomic<TPrbState> m_state{ps_ready};
    std::atomic<bool> m_done{true}, m_listening{false};
    std::atomic<uint32_t> m_bytesCompleted{0}, m_totalBytes{0};
    std::set<uint32_t> m_erased; // sectors erased in this run
    bool m_flashTouched = false;
    std::atomic<bool> m_inLoader{false}; // read by other threads
    bool m_secure = false;
    int m_retries = 0;
    std::string m_errorString;
};

} // namespace pyrolog::firmware
