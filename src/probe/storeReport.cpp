/*
 * Keeps each store step and its state in a list in plan order; written, failed and failNext change
 * states, and text splits the steps into written and not-written lists for the message.
 */
#include "probe/storeReport.h"

namespace pyrolog::probe {

void StoreReport::plan(const std::string& step) {
    m_steps.push_back({step, {}});
}

// A step that was never planned is appended, so reporting it still puts it in the report, as its
// last entry.
StoreReport::Step* StoreReport::find(const std::string& step) {
    for (Step& s : m_steps)
        if (s.name == step) return &s;
    m_steps.push_back({step, {}});
    return &m_steps.back();
}

void StoreReport::written(const std::string& step) {
    find(step)->state = Step::Written;
}

void StoreReport::failed(const std::string& step, const std::string& why) {
    Step* s = find(step);
    s->state = Step::Failed;
    s->why = why;
}

// Only the first pending step is marked; with none pending, an extra failed entry is appended so
// the failure still shows.
void StoreReport::failNext(const std::string& why) {
    for (Step& s : m_steps)
        if (s.state == Step::Pending) {
            s.state = Step::Failed;
            s.why = why;
            return;
        }
    m_steps.push_back({"the rest of the store", why, Step::Failed});
}

// True only when every step is written; an empty report counts as complete.
bool StoreReport::complete() const {
    for (const Step& s : m_steps)
        if (s.state != Step::Written) return false;
    return true;
}

std::string StoreReport::text(const std::string& store, const std::string& probe) const {
    std::string written, missing;
    for (const Step& s : m_steps) {
        std::string& list = s.state == Step::Written ? written : missing;
        list += (list.empty() ? "" : ", ") + s.name;
        // Pending steps are listed without a reason, failed ones with theirs.
        if (s.state == Step::Failed) list += " (" + s.why + ")";
    }
    return store + " on " + probe +
           " was not completed. Written: " + (written.empty() ? "nothing" : written) +
           ". Not written: " + missing + ".";
}

} // namespace pyrolog::probe
