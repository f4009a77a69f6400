#include "PortDiagnosis.h"

namespace platform {

// Not yet written: finds nothing.
UserIdentity UserIdentity::OfThisProcess() {
    return {};
}

PortDiagnosis DiagnosePorts(LinuxSystemCalls&, const DiagnosisSources&, const UserIdentity&,
                            LinuxPort::Lpt chosen) {
    PortDiagnosis diagnosis;
    diagnosis.Chosen = chosen;
    return diagnosis;
}

TurnaroundCheck CheckDataLineTurnaround(PortBackend&, LinuxPort::Lpt) {
    return {};
}

std::optional<Finding> TurnaroundFinding(const TurnaroundCheck&, LinuxPort::Lpt,
                                         LinuxPort::Access) {
    return std::nullopt;
}

} // namespace platform
