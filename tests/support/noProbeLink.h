#pragma once
// A probe link that never opens: for probe threads that tests create without starting them.
#include <string>
#include <utility>

#include "probe/probeLink.h"

namespace pyrolog::test {

class NoProbeLink : public probe::TProbeLink {
public:
    explicit NoProbeLink(std::string name = "none") : m_name(std::move(name)) {}
    probe::TCommDrv* open(probe::TRcvDataCallback) override { return nullptr; }
    void close() override {}
    std::string displayName() const override { return m_name; }

private:
    std::string m_name;
};

} // namespace pyrolog::test
