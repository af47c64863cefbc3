#pragma once
#include <clocale>
#include <string>

namespace pyrolog::test {

// Switches the C library to a locale whose decimal separator is "," (Qt does the like with the
// user's locale at start-up) and back when it goes. active() is false when the locale is not
// installed; the test then skips.
class CommaLocale {
public:
    CommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr)) {
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

} // namespace pyrolog::test
