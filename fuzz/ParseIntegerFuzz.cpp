// ParseInteger on arbitrary bytes: it never fails, its position stays in range, a valid decimal
// text means what strtoll says it means, and every formatted integer parses back to itself.
#include "ModuleTerms.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool IsPlainDecimal(const std::string& text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i != std::string::npos && i < text.size() &&
           text.find_first_not_of("0123456789", i) == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TParseResult parsed = ParseInteger(text);
    const auto length = static_cast<std::int64_t>(size);
    Check(parsed.Position == 0 || (parsed.Position >= 1 && parsed.Position <= length + 2));

    if (parsed.Position == 0 && IsPlainDecimal(text)) {
        errno = 0;
        const long long expected = std::strtoll(text.c_str(), nullptr, 10);
        Check(errno == 0 && expected == parsed.Value);
    }
    if (parsed.Position == 0) {
        const TParseResult again = ParseInteger(FormatInteger(parsed.Value));
        Check(again.Position == 0 && again.Value == parsed.Value);
    }

    if (size >= 4) {
        std::int32_t v;
        std::memcpy(&v, data, sizeof v);
        const TParseResult back = ParseInteger(FormatInteger(v));
        Check(back.Position == 0 && back.Value == v);
    }
    return 0;
}
