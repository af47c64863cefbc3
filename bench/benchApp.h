#pragma once
// One Qt application for every benchmark that needs an event loop or widgets (offscreen).
#include <QApplication>
#include <cstdlib>
#include <memory>

namespace pyrolog::bench {

inline void ensureApplication() {
    static std::unique_ptr<QApplication> app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "pyrolog-bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

} // namespace pyrolog::bench
