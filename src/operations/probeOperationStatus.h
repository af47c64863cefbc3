#pragma once
// "Operation In Progress": requests handed to probe threads, with one modal window that follows
// their progress messages until the last of them reports 100.

#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "params/prbParams.h"

namespace pyrolog::platform {
class TMessageTarget;
}

namespace pyrolog::probe {
class TProbeCommBase;
}

namespace pyrolog::app {

// How the modal window ended. mrAbort is the time-out: neither OK nor Cancel.
enum class ModalResult { mrNone, mrOk, mrCancel, mrAbort };

// The window's face; the widget implements it, tests script it.
class ProbeOperationView {
public:
    virtual ~ProbeOperationView() = default;
    virtual void setCaption(const std::string& text) = 0;
    virtual void setProgress(int percent) = 0;
    // Shows the window modally (an event loop, never a sleep) and returns once it closed, either
    // through closeWindow or because the user closed it (mrCancel).
    virtual ModalResult showModal() = 0;
    virtual void closeWindow(ModalResult result) = 0;
    virtual void showMessage(const std::string& text) = 0;
};

// What an operation came to. The failures are those the probe threads wrote into their records
// before reporting 100 (an operation this version cannot do, a store that failed).
struct OperationResult {
    ModalResult modal = ModalResult::mrNone;
    std::vector<std::string> failures; // "COM3: reason"
    bool ok() const { return modal == ModalResult::mrOk && failures.empty(); }
};

// The logic of the one operation window of the program. Main thread only.
//
// Record lifetime: each operation gets its own request records (one per addressed probe thread,
// so that two threads never write into the same record) and its own progress target. A probe
// thread may keep working on a record after the window gave up on it (time-out, or the user
// closed the window), so records stay here until their thread has set their completion event;
// they are freed when a later operation starts or with this object. Destroy this object only
// after the probe threads have ended (the registry is cleared first).
class TProbeOperationStatus {
public:
    static constexpr int defaultFirstTimeoutMs = 5000;

    // firstTimeoutMs: how long the window waits for a probe thread's first progress message.
    explicit TProbeOperationStatus(ProbeOperationView& view,
                                   int firstTimeoutMs = defaultFirstTimeoutMs);
    ~TProbeOperationStatus();
    TProbeOperationStatus(const TProbeOperationStatus&) = delete;
    TProbeOperationStatus& operator=(const TProbeOperationStatus&) = delete;

    // Single-probe operations; each shows the window until the probe thread reports 100.
    OperationResult SaveParamsToRAM(probe::TProbeCommBase& prb, const params::TProbeParams& p);
    OperationResult SaveParamsToROM(probe::TProbeCommBase& prb, const params::TProbeParams& p);
    OperationResult saveCalToROM(probe::TProbeCommBase& prb, const std::string& filename);
    OperationResult saveAppToROM(probe::TProbeCommBase& probe, const std::string& filename);
    // Reads EEPROM eepnum into buf_ptr (size bytes). The thread fills a buffer of this object's;
    // buf_ptr is written only when the dump ended with 100 without failure, so a caller's buffer
    // is never written after the window gave up.
    OperationResult dump_eeprom(probe::TProbeCommBase& prb, int eepnum, uint8_t* buf_ptr,
                                size_t size);

    // Multi-probe operations: initMultiprobeOperation, then one call per probe thread (only
    // running ones are taken), then WaitMultipleComplete, which shows no window when none was.
    void initMultiprobeOperation();
    void ApplyMulti(probe::TProbeCommBase& prb, const params::TProbeParams& p);
    void SaveMulti(probe::TProbeCommBase& prb, const params::TProbeParams& p);
    void ChangeUserRateMulti(probe::TProbeCommBase& prb, float rate);
    OperationResult WaitMultipleComplete();

    bool GetClosed() const { return formClosed; }
    void SetClosed(bool closed) { formClosed = closed; }

    // For the widget and the tests.
    bool isShowing() const { return m_showing; }
    int pendingRecords() const; // records a probe thread has not finished with yet
    int firstTimeoutMs() const { return FirstTimer.interval(); }

private:
    struct Request;
    struct Operation;

    Operation& newOperation(uint32_t msg, const std::string& caption);
    Request& addRequest(Operation& op, probe::TProbeCommBase& prb);
    OperationResult runModal();
    void onProgress(Operation* op, uintptr_t percent);
    void onFirstTimer();
    void close(ModalResult result);
    void collectFinished();

    ProbeOperationView& m_view;
    QTimer FirstTimer;
    std::vector<probe::TProbeCommBase*> multiProbes;
    bool multiOp = false;
    int32_t multiCount = 0;
    bool formClosed = false;
    bool m_showing = false;
    ModalResult m_closeResult = ModalResult::mrNone;
    std::unique_ptr<Operation> m_current;
    std::vector<std::unique_ptr<Operation>> m_abandoned; // still in a probe thread's hands
};

} // namespace pyrolog::app
