#pragma once

// The Linux backend's diagnosis as the backend-neutral report (PortReport.h) that korvan12-cli
// doctor prints: the kernel's modules, each kernel port with its device node and holders, raw
// port I/O, then how the chosen port opened, with the findings of both.

#include "LinuxPort.h"
#include "PortDiagnosis.h"
#include "PortReport.h"

namespace platform {

// The lines about the machine's ports, and the diagnosis's findings and verdict.
PortReport ReportOf(const PortDiagnosis& diagnosis);

// How the chosen port opened ("LPT1 opened: /dev/parport0", or "no" with the reason as a finding)
// and, when it opened, whether its data lines turn around (checked on port, which reaches it).
void AddOpening(PortReport& report, Lpt chosen, const LinuxPort::PortStatus& status,
                PortBackend& port);

} // namespace platform
