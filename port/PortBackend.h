#pragma once

#include <cstdint>

namespace platform {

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
// All calls come from the one thread of the window; nothing here is locked.
class PortBackend {
public:
    virtual ~PortBackend() = default;

    virtual std::int32_t Open() = 0;
    virtual void Close() = 0;
    virtual void WritePort(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t ReadPort(std::uint16_t address) = 0;
};

} // namespace platform
