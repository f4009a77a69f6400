/*
 * Writes numbers as upper-case hexadecimal after "0x": 888 gives "0x378".
 */
#include "Lpt.h"

#include <cstdio>

namespace platform {

std::string HexText(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

} // namespace platform
