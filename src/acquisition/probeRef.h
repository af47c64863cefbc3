#pragma once
// A probe connection as a front end holds it: the session's probe list and the probe's place in
// it, looked up at every use. Once the list is cleared (a connection change) the reference is
// empty for good, so a holder never reaches a freed connection. Front ends read the probe's
// snapshot through it and hand it to the operations (store, dump, rate change, calibration,
// firmware, interface device); the connection itself stays opaque to them.

#include <cstdint>

#include "probe/probeSnapshot.h"

namespace pyrolog::probe {
class TProbeComm;
class TProbeCommBase;
class TThreadList;
} // namespace pyrolog::probe

namespace pyrolog::acquisition {

class ProbeRef {
public:
    ProbeRef() = default; // refers to no probe
    ProbeRef(const probe::TThreadList& probes, int index);

    // The probe's snapshot; none once the probe is gone (or never was).
    probe::ProbeSnapshotPtr snapshot() const;
    // Whether the list the reference was taken from still holds the same probes.
    bool present() const;
    // The probe is there and running.
    bool online() const;
    // The probe's place in the session's list (its channel); -1 for no probe.
    int index() const { return m_probes ? m_index : -1; }
    explicit operator bool() const { return connection() != nullptr; }
    bool operator==(const ProbeRef& other) const {
        return m_probes == other.m_probes && m_index == other.m_index &&
               m_generation == other.m_generation;
    }

    // The connection, for the operations layer (src/operations, src/acquisition): null once the
    // probe is gone. Front ends pass it on and never look inside.
    probe::TProbeComm* connection() const;
    probe::TProbeCommBase* operationTarget() const;

private:
    const probe::TThreadList* m_probes = nullptr;
    int m_index = -1;
    uint64_t m_generation = 0;
};

} // namespace pyrolog::acquisition
