#pragma once

#include "PortBackend.h"

#include <cstdint>

// The port driver object. It keeps one flag, "the driver is open", and passes transfers through to
// its backend without looking at that flag. Destroying it closes the backend once more whether or
// not it is open, which is why a backend's Close() must be harmless when not open.
class TVicPort {
public:
    explicit TVicPort(platform::PortBackend& backend) : Backend(backend) {}
    virtual ~TVicPort();

    TVicPort(const TVicPort&) = delete;
    TVicPort& operator=(const TVicPort&) = delete;

    // Opens the backend unless the flag is already set; returns the flag.
    bool OpenDriver();
    // Closes the backend only when the flag is set, then clears it.
    void CloseDriver();
    bool IsOpen() const { return Opened; }

    void WritePort(std::uint16_t address, std::uint8_t value) { Backend.WritePort(address, value); }
    std::uint8_t ReadPort(std::uint16_t address) { return Backend.ReadPort(address); }

    // The same byte transfers, for a run of them (one register access): a small value the caller
    // holds for the run, so that no transfer fetches the backend from the driver object again
    // after the one before (the compiler must assume each transfer may have changed the driver).
    class TTransfers {
    public:
        explicit TTransfers(platform::PortBackend& backend) : Backend(backend) {}
        void WritePort(std::uint16_t address, std::uint8_t value) {
            Backend.WritePort(address, value);
        }
        std::uint8_t ReadPort(std::uint16_t address) { return Backend.ReadPort(address); }

    private:
        platform::PortBackend& Backend;
    };
    TTransfers Transfers() { return TTransfers(Backend); }

private:
    platform::PortBackend& Backend;
    bool Opened = false;
};
