// The SCPI message parser on arbitrary bytes: it never fails, keeps its header depth bound, gives
// units only before a fault, and what it parsed resolves and matches against the command tree's
// patterns without fault. A block keeps its bytes, so a message with a block of every length
// parses back to that block.
#include "ScpiParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const char* const Patterns[] = {
    "*IDN?", "MEASure[:VOLTage][:DC]?", "[SENSe:]VOLTage[:DC]:RANGe[:UPPer]",
    "SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]", "SYSTem:ERRor[:NEXT]?"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TScpiMessage message = ParseScpiMessage(text);
    Check(message.Error <= 0);
    Check(message.Error != 0 || message.ErrorDetail.empty());
    std::vector<std::string> path;
    for (const TScpiUnit& unit : message.Units) {
        Check(!unit.Nodes.empty() && unit.Nodes.size() <= ScpiMaxHeaderNodes);
        Check(!unit.Common || unit.Nodes.size() == 1);
        const auto nodes = ResolveScpiNodes(unit, path);
        for (const char* pattern : Patterns)
            (void)MatchesScpiPattern(ParseScpiPattern(pattern), nodes);
        if (!unit.Common)
            path = ScpiPathAfter(nodes);
    }

    // The bytes as a definite-length block parameter come back whole.
    const std::string length = std::to_string(size);
    const std::string blockMessage =
        "X #" + std::to_string(length.size()) + length + std::string(text);
    const TScpiMessage block = ParseScpiMessage(blockMessage);
    Check(block.Error == 0 && block.Units.size() == 1 && block.Units[0].Parameters.size() == 1 &&
          block.Units[0].Parameters[0].Text == text);
    return 0;
}
