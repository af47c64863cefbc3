// How a transfer survives a port that hangs up, and how the probe gets back to measuring after a
// transfer that stopped part-way (on the probe thread).
#include "probe/prbCommThread.h"

#include "core/exUtils.h"
#include "platform/tick.h"
#include "probe/prbCommDetail.h"

namespace pyrolog::probe {

namespace {

// A port that hangs up (a USB adapter re-plugged, a line whose other end closed) usually comes
// back within a second or two; one that stays away this long is reported.
constexpr uint32_t kReopenMs = 10000;
constexpr uint32_t kReopenStepMs = 200;
// Hang-ups one transfer goes on after: beyond that the line is taken for unusable.
constexpr int kMaxHangUps = 3;

} // namespace

void TProbeCommBase::checkLink() const {
    if (commPort && !commPort->Connected())
        throw TLinkLostError(
            "the port " + PortName + " hung up" +
            (commPort->LastError().empty() ? std::string() : " (" + commPort->LastError() + ")"));
}

void TProbeCommBase::surviveHangUps(const std::function<void()>& exchange) {
    int hangUps = 0;
    bool reopen = false;
    for (;;) {
        try {
            if (reopen) {
                reopen = false;
                const uint32_t start = platform::GetTickCount();
                commPort->Disconnect();
                while (!commPort->Connect()) {
                    if (platform::GetTickCount() - start >= kReopenMs)
                        throw TProbeCommError("The port " + PortName + " hung up and could not " +
                                              "be opened again within " +
                                              std::to_string(kReopenMs / 1000) + " s");
                    waitKill(kReopenStepMs);
                }
                logError("the port hung up during a transfer; opened again after " +
                         std::to_string(platform::GetTickCount() - start) +
                         " ms, the transfer goes on");
                // The probe may have restarted meanwhile: the exchange needs its monitor.
                while (identify())
                    enterMonitor();
            }
            exchange();
            return;
        } catch (const TLinkLostError& e) {
            if (++hangUps > kMaxHangUps)
                throw TProbeCommError(std::string(e.what()) + " " + std::to_string(hangUps) +
                                      " times during one transfer");
            reopen = true;
        }
    }
}

bool TProbeCommBase::measureAgain(bool reread, std::string& why) {
    try {
        surviveHangUps([&] {
            if (identify()) {
                // The application runs; its stream may have been stopped for the transfer.
                startStreaming();
            } else if (reread) {
                // What the EEPROM holds now decides what the probe measures with.
                initializeProbe();
            } else {
                startApplication();
                if (!identify())
                    throw TProbeCommError("An error occurred while communicating with the probe.");
            }
        });
        changeState(csRunning);
        return true;
    } catch (const ETerminate&) {
        throw;
    } catch (const std::exception& e) {
        why = e.what();
        changeState(csError);
        return false;
    }
}

} // namespace pyrolog::probe
