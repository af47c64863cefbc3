/*
 * Resolves a probe reference against its session list at each use: present() compares the list's
 * current generation with the one captured at construction, and connection() and snapshot() give
 * null once it differs.
 */
#include "acquisition/probeRef.h"

#include "probe/prbCommThread.h"
#include "probe/threadList.h"

namespace pyrolog::acquisition {

ProbeRef::ProbeRef(const probe::TThreadList& probes, int index)
    : m_probes(&probes), m_index(index), m_generation(probes.generation()) {}

bool ProbeRef::present() const {
    return m_probes && m_probes->generation() == m_generation;
}

probe::TProbeComm* ProbeRef::connection() const {
    // An index outside the list also gives null rather than a throw.
    if (!present() || m_index < 0 || m_index >= m_probes->Count()) return nullptr;
    return m_probes->Get(m_index);
}

probe::TProbeCommBase* ProbeRef::operationTarget() const {
    return connection();
}

probe::ProbeSnapshotPtr ProbeRef::snapshot() const {
    if (!present()) return nullptr;
    return m_probes->snapshotAt(m_index);
}

bool ProbeRef::online() const {
    const auto s = snapshot();
    return s && s->online();
}

} // namespace pyrolog::acquisition
