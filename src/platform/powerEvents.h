#pragma once
#include <QObject>
#include <functional>
#include <memory>

namespace pyrolog::platform {

// The computer's sleep and wake-up as the program sees them, and keeping it awake while the
// program runs. On Linux this is logind on the system bus: a delay inhibitor gives the program
// time to close its probe links before the computer sleeps, an idle inhibitor keeps it from
// going to sleep on its own (the user may still send it to sleep). Where no such service
// answers, nothing is reported and keepAwake does nothing (and says so).
class TPowerEvents : public QObject {
    Q_OBJECT
public:
    // The power broadcast codes the handler receives.
    static constexpr int pbtSuspend = 4;
    static constexpr int pbtResumeCritical = 6;
    static constexpr int pbtResume = 7;

    explicit TPowerEvents(std::function<void(int event)> onEvent, QObject* parent = nullptr);
    ~TPowerEvents() override;

    // True when the computer is now kept awake (on) or left to itself (off).
    bool keepAwake(bool on);
    bool available() const { return m_available; }

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    struct TInhibitor;
    std::unique_ptr<TInhibitor> inhibit(const char* what, const char* mode, const char* why);

    std::function<void(int)> m_onEvent;
    bool m_available = false;
    std::unique_ptr<TInhibitor> m_delay, m_block;
};

} // namespace pyrolog::platform
