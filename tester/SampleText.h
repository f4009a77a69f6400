#pragma once

// A sample of the input as a line of the CSV files that every program writes (korvan12-cli read,
// the live view's export): one home, so that a file from either reads the same.

#include "Vocabulary.h"

#include <cstdint>
#include <string>

// The header line, without its line end.
inline constexpr const char* SampleCsvHeader = "seconds,id,count,volts,overrange";
// The same with the two columns that name where each reading was taken, appended so that a
// reader of the five columns reads the first five alike.
inline constexpr const char* ChannelSampleCsvHeader =
    "seconds,id,count,volts,overrange,channel,range";

// "1.250000,244,1023,2.4963,0": seconds with six decimals (readings at the bus's speed are a few
// microseconds apart, and a file must tell them apart), the identification byte, the count, the
// voltage with four decimals (empty when over the range) and the overrange flag. No line end.
std::string SampleCsvLine(double seconds, const TInputReading& reading);

// A channel's name in files and texts: the module address in decimal and the input, "144A".
std::string ChannelName(std::uint8_t address, TInput input);

// The five columns, then the channel ("144A") and the input range in volts ("10", "4", "1",
// "0.4"). No line end.
std::string SampleCsvLine(double seconds, const TInputReading& reading, std::uint8_t address,
                          TInput input, TRange range);
