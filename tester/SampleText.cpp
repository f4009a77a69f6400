#include "SampleText.h"

std::string SampleCsvLine(double seconds, const TInputReading& reading) {
    return FixedText(seconds, 6) + ',' + FormatInteger(reading.IdByte) + ',' +
           FormatInteger(reading.Count) + ',' +
           (reading.Overrange ? std::string() : FormatVolts(reading.Volts)) + ',' +
           (reading.Overrange ? "1" : "0");
}

std::string ChannelName(std::uint8_t address, TInput input) {
    return FormatInteger(address) + (input == InputB ? 'B' : 'A');
}

std::string SampleCsvLine(double seconds, const TInputReading& reading, std::uint8_t address,
                          TInput input, TRange range) {
    return SampleCsvLine(seconds, reading) + ',' + ChannelName(address, input) + ',' +
           RangeVoltsText[range & 3];
}
