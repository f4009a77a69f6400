#include "NullBackend.h"

namespace {

class NullBackend : public platform::PortBackend {
public:
    std::int32_t Open() override { return 1; }
    void Close() override {}
    void WritePort(std::uint16_t address, std::uint8_t value) override {
        Sink = static_cast<std::uint32_t>(address ^ value);
    }
    std::uint8_t ReadPort(std::uint16_t address) override {
        Sink = address;
        return 0x40;
    }

private:
    volatile std::uint32_t Sink = 0; // keeps every transfer from being optimised away
};

} // namespace

std::unique_ptr<platform::PortBackend> MakeNullBackend() {
    return std::make_unique<NullBackend>();
}
