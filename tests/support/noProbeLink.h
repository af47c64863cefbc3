#pragma once
// A probe link that never opens: for probe threads that tests create without starting them.
#include <string>

#include "probe/probeLink.h"

namespace pyrolog::test {

class NoProbeLink : public probe::TProbeLink {
public:
    probe::TCommDrv* open(probe::TRcvDataCallback) override { return nullptr; }
    void close() override {}
    std::string displayName() const override { return "none"; }
};

} // namespace pyrolog::test
