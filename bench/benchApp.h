#pragma once
// The benchmark program's Qt application (made by its main) for benchmarks that need an event
// loop or widgets.
#include <QApplication>
#include <cassert>

namespace pyrolog::bench {

inline void ensureApplication() {
    assert(QCoreApplication::instance() != nullptr);
}

} // namespace pyrolog::bench
