#pragma once
// The steps of a store into a probe and how far each got: when the store is cut short (a probe
// that stops answering, a lost link) the report says what is in the probe and what is not.
#include <string>
#include <vector>

namespace pyrolog::probe {

class StoreReport {
public:
    // A step still to come, in the order they are carried out.
    void plan(const std::string& step);
    // The step is in the probe.
    void written(const std::string& step);
    // The step is not, for `why`.
    void failed(const std::string& step, const std::string& why);
    // The first step neither written nor failed failed for `why` (the store stopped there).
    void failNext(const std::string& why);
    bool complete() const;
    // "<store> on <probe> was not completed. Written: a, b. Not written: c (why), d."
    std::string text(const std::string& store, const std::string& probe) const;

private:
    struct Step {
        std::string name, why;
        enum { Pending, Written, Failed } state = Pending;
    };
    Step* find(const std::string& step);
    std::vector<Step> m_steps;
};

} // namespace pyrolog::probe
