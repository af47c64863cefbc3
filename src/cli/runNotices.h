#pragma once
// What goes wrong during a run, said on the terminal when it happens, once: a virtual probe whose
// formula gives no reading, a channel whose recording stopped (a full disk).

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::vprobe {
class TVirtualProbes;
}
namespace pyrolog::data {
class TDiskDataBuffer;
}

namespace pyrolog::cli {

class VirtualProbeNotices {
public:
    // "# VPn (description): no virtual reading: why" the first time virtual probe n fails, and
    // again when it fails for another reason. Virtual probes without sources were named at the
    // start and are left out.
    void print(const vprobe::TVirtualProbes& probes, std::ostream& err);

private:
    std::vector<std::string> m_said;
};

class RecordingNotices {
public:
    // "# NAME: <why the recording stopped>" once per channel; names[i] names recordings[i].
    void print(const std::vector<std::string>& names,
               const std::vector<const data::TDiskDataBuffer*>& recordings, std::ostream& err);
    // A channel's recording was cut short.
    bool any() const { return !m_said.empty(); }

private:
    std::vector<std::string> m_said;
};

} // namespace pyrolog::cli
