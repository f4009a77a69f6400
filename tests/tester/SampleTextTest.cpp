// A sample's line in the CSV files: the time to the microsecond, so that readings taken at the
// bus's speed (tens of microseconds apart) are told apart in the file.
#include "SampleText.h"

#include <gtest/gtest.h>

namespace {

TEST(SampleText, LinesCarryTheTimeToTheMicrosecond) {
    const TInputReading reading{ModuleIdByte, 1023, true, false, 2.4963};
    const TInputReading over{ModuleIdByte, 4095, false, true, -10.0};
    const struct {
        double Seconds;
        TInputReading Reading;
        const char* Line;
        const char* ChannelLine; // at address 144, input B, the 4 V range
    } cases[] = {
        {0.0, reading, "0.000000,244,1023,2.4963,0", "0.000000,244,1023,2.4963,0,144B,4"},
        {1.25, reading, "1.250000,244,1023,2.4963,0", "1.250000,244,1023,2.4963,0,144B,4"},
        {0.000001, reading, "0.000001,244,1023,2.4963,0", "0.000001,244,1023,2.4963,0,144B,4"},
        {0.000002, reading, "0.000002,244,1023,2.4963,0", "0.000002,244,1023,2.4963,0,144B,4"},
        {3599.999999, reading, "3599.999999,244,1023,2.4963,0",
         "3599.999999,244,1023,2.4963,0,144B,4"},
        {12.0000004, over, "12.000000,244,4095,,1", "12.000000,244,4095,,1,144B,4"},
        {12.0000006, over, "12.000001,244,4095,,1", "12.000001,244,4095,,1,144B,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(SampleCsvLine(c.Seconds, c.Reading), c.Line);
        EXPECT_EQ(SampleCsvLine(c.Seconds, c.Reading, 144, InputB, Range4V), c.ChannelLine);
    }
}

} // namespace
