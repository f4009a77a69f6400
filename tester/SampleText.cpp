#include "SampleText.h"

std::string SampleCsvLine(double seconds, const TInputReading& reading) {
    return FixedText(seconds, 3) + ',' + FormatInteger(reading.IdByte) + ',' +
           FormatInteger(reading.Count) + ',' +
           (reading.Overrange ? std::string() : FormatVolts(reading.Volts)) + ',' +
           (reading.Overrange ? "1" : "0");
}
