#include "BusTrace.h"

#include "ModuleBus.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using Transfer = platform::SimulatedPort::Transfer;

std::string Show(const Transfer& t) {
    return (t.IsRead ? "read " : "write ") + std::to_string(t.Value) + " at " +
           std::to_string(t.Address);
}

std::string Describe(const BusStep& step) {
    return std::string(step.Lpt2 ? "LPT2:" : "") + std::to_string(step.Register) +
           (step.IsRead ? "->" : "<-") + std::to_string(step.Value);
}

} // namespace

std::vector<BusStep> DecodeBus(const std::vector<Transfer>& transfers) {
    std::vector<BusStep> steps;
    std::size_t i = 0;
    const auto fail = [&](const std::string& why) {
        ADD_FAILURE() << "transfer " << i << " (" << Show(transfers[i]) << "): " << why;
        return steps;
    };
    while (i < transfers.size()) {
        const Transfer& first = transfers[i];
        const bool lpt2 = first.Address == platform::DataAddressOf(platform::Lpt::Lpt2);
        const platform::LptAddresses port =
            platform::AddressesOf(lpt2 ? platform::Lpt::Lpt2 : platform::Lpt::Lpt1);
        if (first.IsRead || (first.Address != port.Data))
            return fail("an access must begin with the register number at a data address");
        const auto at = [&](std::size_t k) -> const Transfer* {
            return i + k < transfers.size() ? &transfers[i + k] : nullptr;
        };
        const auto is = [&](std::size_t k, std::uint16_t address, bool read, int value) {
            const Transfer* t = at(k);
            return t && t->Address == address && t->IsRead == read &&
                   (value < 0 || t->Value == value);
        };
        const bool selected = is(1, port.Control, false, ControlLines::SelectHigh) &&
                              is(2, port.Control, false, ControlLines::Rest);
        if (!selected)
            return fail("the register number must be followed by control 4 and 12");
        if (is(3, port.Data, false, -1) && is(4, port.Control, false, ControlLines::InitLow) &&
            is(5, port.Control, false, ControlLines::Rest)) {
            steps.push_back({false, lpt2, first.Value, at(3)->Value});
            i += 6;
        } else if (is(3, port.Control, false, ControlLines::ReadPrepare) &&
                   is(4, port.Control, false, ControlLines::ReadStrobe) &&
                   is(5, port.Data, true, -1) && is(6, port.Control, false, ControlLines::Rest)) {
            steps.push_back({true, lpt2, first.Value, at(5)->Value});
            i += 7;
        } else {
            return fail("neither a complete write nor a complete read sequence");
        }
    }
    return steps;
}

std::vector<Transfer> FoldDirectionWrites(const std::vector<Transfer>& transfers) {
    constexpr std::uint8_t Direction = platform::ControlBits::DataInput;
    const auto isControl = [](const Transfer& t) {
        return !t.IsRead && (t.Address == platform::ControlAddressOf(platform::Lpt::Lpt1) ||
                             t.Address == platform::ControlAddressOf(platform::Lpt::Lpt2));
    };
    std::vector<Transfer> folded;
    std::map<std::uint16_t, std::uint8_t> control; // the register as last written, by address
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const Transfer& t = transfers[i];
        if (isControl(t) && i + 1 < transfers.size() && isControl(transfers[i + 1]) &&
            transfers[i + 1].Address == t.Address) {
            // Going in: bit 5 set, nothing else changed. Coming out: bit 5 cleared next, nothing
            // else changed.
            const bool input = (t.Value & Direction) != 0;
            const auto before = control.find(t.Address);
            const bool turnsGoingIn =
                input && before != control.end() && (before->second ^ t.Value) == Direction;
            const bool turnsComingOut = input && (t.Value ^ transfers[i + 1].Value) == Direction;
            control[t.Address] = t.Value;
            if (turnsGoingIn || turnsComingOut)
                continue;
        }
        if (isControl(t))
            control[t.Address] = t.Value;
        folded.push_back(t);
    }
    return folded;
}

std::string Describe(const std::vector<BusStep>& steps) {
    std::string text;
    for (const BusStep& step : steps)
        text += (text.empty() ? "" : ", ") + Describe(step);
    return text;
}

std::string DescribeWrites(const std::vector<BusStep>& steps) {
    std::vector<BusStep> writes;
    for (const BusStep& step : steps)
        if (!step.IsRead)
            writes.push_back(step);
    return Describe(writes);
}

std::string TakeBus(platform::SimulatedPort& port) {
    const std::string text = Describe(DecodeBus(port.Transfers()));
    port.ClearTransfers();
    return text;
}

std::string TakeWrites(platform::SimulatedPort& port) {
    const std::string text = DescribeWrites(DecodeBus(port.Transfers()));
    port.ClearTransfers();
    return text;
}
