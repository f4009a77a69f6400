#pragma once

#include "Lpt.h"
#include "PortReport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// How a backend's last Open() left one of its ports, for a program that tells the operator.
struct PortOpening {
    bool Opened = false;
    std::string Device; // what carries the transfers: "/dev/parport0", "ports 0x378-0x37A"
    // Why the port was not opened, with its remedy, as the backend's line on standard error says
    // it ("LPT1 (/dev/parport0): busy, ..."); empty when it was opened or the reason is unknown.
    std::string Problem;
};

// What carries the byte transfers of a printer port. The driver object (TVicPort) is the only
// caller; every backend (the simulated port, ppdev, raw port I/O) implements this and nothing more.
//
// Contract, for every implementation:
// - Open(): grants the process access to the port addresses. Nonzero means transfers reach the
//   port from now on; zero means they do not. It may be called again after Close().
// - Close(): gives the access back. It must do no harm when the backend is not open, since the
//   driver object calls it once more when it is destroyed, also after a failed Open().
// - WritePort(): the byte is on the port before the call returns, in call order. It does not fail;
//   a backend that cannot reach the port drops the byte.
// - ReadPort(): the byte the port gives at the time of the call. A backend that cannot reach the
//   port gives 0xFF, which is what floating data lines with pull-ups read.
// - Opening(): how the last Open() left a port; nothing from a backend that always reaches its
//   ports (the simulated one) and so has nothing to tell. Optional: the default says nothing.
// - Diagnose(): before Open(), what stands between this user and the ports, the chosen one first,
//   as far as the system tells without opening one; nothing from a backend with nothing to tell.
//   Optional: the default says nothing.
// - ExamineOpened(): after Open(), how the chosen port opened and what using it shows, added to
//   the report Diagnose() gave. It may write the port's registers, and leaves the port at rest.
//   Optional: the default adds nothing.
// - OpenOnly(port), CloseOnly(port): for a program that serves one port and leaves the other to
//   other programs, and that waits for its port rather than give up. OpenOnly claims that port
//   alone, leaving the other as it is (open or not), and writes no line where Open() would:
//   Opening(port) says why it failed, for the program to tell once per change rather than once
//   per try. On a port it already holds, it claims nothing again but checks, without a transfer,
//   that the port is still there; when it is not (an adapter pulled), it gives the port back and
//   answers zero, with the reason in Opening(port). Nonzero means transfers reach the port.
//   CloseOnly gives that one port back and leaves the other as it is; it does no harm when the
//   port is not open. Close() gives back whatever these opened. Optional: by default OpenOnly is
//   Open() and CloseOnly does nothing, which suits a backend that holds no claim on its ports.
// All calls come from one thread at a time (the window's, the program's, or the live view's
// acquisition thread, which owns the tester while it runs); nothing here is locked.
class PortBackend {
public:
    virtual ~PortBackend() = default;

    virtual std::int32_t Open() = 0;
    virtual void Close() = 0;
    virtual void WritePort(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t ReadPort(std::uint16_t address) = 0;
    virtual std::optional<PortOpening> Opening(Lpt /*port*/) const { return std::nullopt; }
    virtual std::optional<PortReport> Diagnose(Lpt /*chosen*/) const { return std::nullopt; }
    virtual void ExamineOpened(Lpt /*chosen*/, PortReport& /*report*/) {}
    virtual std::int32_t OpenOnly(Lpt /*port*/) { return Open(); }
    virtual void CloseOnly(Lpt /*port*/) {}
};

} // namespace platform
