#pragma once

// A sample of the input as a line of the CSV files that every program writes (korvan12-cli read,
// the live view's export): one home, so that a file from either reads the same.

#include "Module.h"

#include <string>

// The header line, without its line end.
inline constexpr const char* SampleCsvHeader = "seconds,id,count,volts,overrange";

// "1.250,244,1023,2.4963,0": seconds with three decimals, the identification byte, the count, the
// voltage with four decimals (empty when over the range) and the overrange flag. No line end.
std::string SampleCsvLine(double seconds, const TInputReading& reading);
