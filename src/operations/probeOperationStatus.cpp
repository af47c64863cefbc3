#include "operations/probeOperationStatus.h"

#include <algorithm>
#include <cstring>

#include "platform/mainThread.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

using probe::TProbeCommBase;

namespace {

// The probe thread sets a record's completion event right after posting its 100; this only
// bridges that instant, it is not a wait for the operation.
constexpr uint32_t recordSettleMs = 200;

} // namespace

struct TProbeOperationStatus::Request {
    probe::TCallbackData cbData;
    platform::TEvent done{true, false};
    TProbeCommBase* prb = nullptr; // compared only: the thread may be gone by the time we look
    std::string portName;
    bool reported = false; // its 100 arrived
};

struct TProbeOperationStatus::Operation {
    uint32_t msg = 0;
    std::string caption;
    std::unique_ptr<platform::TMessageTarget> notify;
    std::vector<std::unique_ptr<Request>> requests;
    uint8_t* dumpTarget = nullptr;
    size_t dumpSize = 0;

    bool finished() const {
        return std::all_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r->done.IsSet(); });
    }
};

TProbeOperationStatus::TProbeOperationStatus(ProbeOperationView& view, int firstTimeoutMs)
    : m_view(view) {
    FirstTimer.setSingleShot(true);
    FirstTimer.setInterval(firstTimeoutMs);
    QObject::connect(&FirstTimer, &QTimer::timeout, [this] { onFirstTimer(); });
}

TProbeOperationStatus::~TProbeOperationStatus() = default;

int TProbeOperationStatus::pendingRecords() const {
    int n = 0;
    auto count = [&n](const Operation& op) {
        for (const auto& r : op.requests)
            n += r->done.IsSet() ? 0 : 1;
    };
    if (m_current) count(*m_current);
    for (const auto& op : m_abandoned)
        count(*op);
    return n;
}

void TProbeOperationStatus::collectFinished() {
    std::erase_if(m_abandoned, [](const auto& op) { return op->finished(); });
}

TProbeOperationStatus::Operation& TProbeOperationStatus::newOperation(uint32_t msg,
                                                                      const std::string& caption) {
    collectFinished();
    if (m_current && !m_current->finished()) m_abandoned.push_back(std::move(m_current));
    m_current = std::make_unique<Operation>();
    Operation* op = m_current.get();
    op->msg = msg;
    op->caption = caption;
    // A target per operation: progress that arrives late for an earlier operation reaches that
    // operation's target and cannot be taken for the current one's.
    op->notify = std::make_unique<platform::TMessageTarget>(
        [this, op](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (message != probe::WM_PROBE_PROGRESS) return;
            for (auto& r : op->requests)
                if (wParam == 100 && reinterpret_cast<intptr_t>(r->prb) == lParam)
                    r->reported = true;
            if (op == m_current.get()) onProgress(op, wParam);
        });
    return *op;
}

TProbeOperationStatus::Request& TProbeOperationStatus::addRequest(Operation& op,
                                                                  TProbeCommBase& prb) {
    auto r = std::make_unique<Request>();
    r->prb = &prb;
    r->portName = prb.PortName;
    r->cbData.notify = op.notify.get();
    r->cbData.prb = &prb;
    r->cbData.evt = &r->done;
    op.requests.push_back(std::move(r));
    return *op.requests.back();
}

OperationResult TProbeOperationStatus::SaveParamsToRAM(TProbeCommBase& prb,
                                                       const params::TProbeParams& p) {
    if (m_showing) return {};
    Operation& op = newOperation(probe::TM_SAVE_PARAMS_RAM, "Applying parameters");
    prb.setDeferredParams(p);
    addRequest(op, prb);
    multiOp = false;
    return runModal();
}

OperationResult TProbeOperationStatus::SaveParamsToROM(TProbeCommBase& prb,
                                                       const params::TProbeParams& p) {
    if (m_showing) return {};
    Operation& op = newOperation(probe::TM_SAVE_PARAMS_ROM, "Saving parameters");
    prb.setDeferredParams(p);
    addRequest(op, prb);
    multiOp = false;
    return runModal();
}

OperationResult TProbeOperationStatus::saveCalToROM(TProbeCommBase& prb,
                                                    const std::string& filename) {
    if (m_showing) return {};
    Operation& op = newOperation(probe::TM_UPLOAD_CALIBRATION, "Saving Calibration Tables");
    addRequest(op, prb).cbData.filename = filename;
    multiOp = false;
    return runModal();
}

OperationResult TProbeOperationStatus::saveAppToROM(TProbeCommBase& probe,
                                                    const std::string& filename) {
    if (m_showing) return {};
    Operation& op = newOperation(probe::TM_UPDATE_FIRMWARE, "Updating Pyrometer Application");
    addRequest(op, probe).cbData.filename = filename;
    multiOp = false;
    return runModal();
}

OperationResult TProbeOperationStatus::dump_eeprom(TProbeCommBase& prb, int eepnum,
                                                   uint8_t* buf_ptr, size_t size) {
    if (m_showing) return {};
    Operation& op = newOperation(probe::TM_DUMP_EEPROM, "Downloading EEPROM");
    Request& r = addRequest(op, prb);
    r.cbData.eep_num = eepnum;
    op.dumpTarget = buf_ptr;
    op.dumpSize = size;
    multiOp = false;
    return runModal();
}

void TProbeOperationStatus::initMultiprobeOperation() {
    if (m_showing) return;
    multiProbes.clear();
    multiCount = 0;
    multiOp = true;
    newOperation(0, {});
}

void TProbeOperationStatus::ApplyMulti(TProbeCommBase& prb, const params::TProbeParams& p) {
    if (m_showing || !multiOp || !m_current) return;
    m_current->caption = "Applying to all probes";
    if (prb.getState() != probe::csRunning) return;
    prb.setDeferredParams(p);
    m_current->msg = probe::TM_SAVE_PARAMS_RAM;
    addRequest(*m_current, prb);
    multiProbes.push_back(&prb);
}

void TProbeOperationStatus::SaveMulti(TProbeCommBase& prb, const params::TProbeParams& p) {
    if (m_showing || !multiOp || !m_current) return;
    m_current->caption = "Saving to all probes";
    if (prb.getState() != probe::csRunning) return;
    prb.setDeferredParams(p);
    m_current->msg = probe::TM_SAVE_PARAMS_ROM;
    addRequest(*m_current, prb);
    multiProbes.push_back(&prb);
}

void TProbeOperationStatus::ChangeUserRateMulti(TProbeCommBase& prb, float rate) {
    if (m_showing || !multiOp || !m_current) return;
    m_current->caption = "Setting probe rate";
    if (prb.getState() != probe::csRunning) return;
    m_current->msg = probe::TM_CHANGE_RATE;
    addRequest(*m_current, prb).cbData.rate = rate;
    multiProbes.push_back(&prb);
}

OperationResult TProbeOperationStatus::WaitMultipleComplete() {
    if (m_showing || !m_current) return {};
    multiCount = static_cast<int32_t>(multiProbes.size());
    if (multiCount == 0) {
        multiOp = false;
        return {ModalResult::mrOk, {}};
    }
    return runModal();
}

OperationResult TProbeOperationStatus::runModal() {
    Operation& op = *m_current;
    m_view.setCaption(op.caption);
    m_view.setProgress(0);
    // Showing: the timer runs until the first progress message; every request goes out now, and
    // their answers are handled once the window's event loop runs.
    m_showing = true;
    m_closeResult = ModalResult::mrNone;
    FirstTimer.start();
    for (auto& r : op.requests)
        r->prb->queue().post(op.msg, 0, reinterpret_cast<intptr_t>(&r->cbData));

    const ModalResult shown = m_view.showModal();
    const ModalResult result = m_closeResult != ModalResult::mrNone ? m_closeResult : shown;
    // Closing or hiding in any way ends the operation for the window.
    FirstTimer.stop();
    m_showing = false;
    multiOp = false;
    if (shown == ModalResult::mrCancel && m_closeResult == ModalResult::mrNone) formClosed = true;

    OperationResult out;
    out.modal = result;
    for (auto& r : op.requests) {
        if (!r->reported || !r->done.Wait(recordSettleMs)) continue;
        if (r->cbData.except) out.failures.push_back(r->portName + ": " + r->cbData.result);
    }
    // The probe thread's image, once its request has ended; a shorter image leaves the rest of
    // the caller's buffer as it was, a longer one is cut to the buffer.
    if (op.dumpTarget && result == ModalResult::mrOk && out.failures.empty() &&
        !op.requests.empty() && op.requests.front()->reported &&
        op.requests.front()->done.IsSet()) {
        const std::vector<uint8_t>& image = op.requests.front()->cbData.image;
        std::memcpy(op.dumpTarget, image.data(), std::min(op.dumpSize, image.size()));
    }
    return out;
}

void TProbeOperationStatus::onProgress(Operation*, uintptr_t percent) {
    // Progress that arrives after a time-out or a user close finds the window closed.
    if (!m_showing || m_closeResult != ModalResult::mrNone) return;
    FirstTimer.stop();
    if (multiOp) {
        if (percent != 100) return;
        if (multiCount > 0) --multiCount;
        if (multiCount == 0) {
            multiOp = false;
            close(ModalResult::mrOk);
        }
        return;
    }
    if (percent == 100)
        close(ModalResult::mrOk);
    else
        m_view.setProgress(static_cast<int>(percent));
}

void TProbeOperationStatus::onFirstTimer() {
    if (!m_showing || m_closeResult != ModalResult::mrNone) return;
    FirstTimer.stop();
    // The message box runs its own event loop: a 100 arriving meanwhile must not close the window
    // a second time, hence the result is fixed before the message is shown.
    m_closeResult = ModalResult::mrAbort;
    m_view.showMessage("Operation timed out, aborting");
    m_view.closeWindow(ModalResult::mrAbort);
}

void TProbeOperationStatus::close(ModalResult result) {
    m_closeResult = result;
    m_view.closeWindow(result);
}

} // namespace pyrolog::app
