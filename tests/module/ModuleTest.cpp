#include "Module.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

struct DecodeCase {
    std::uint8_t High, Low;
    std::uint16_t Count;
    bool Positive, Overrange;
    const char* Volts;
};

TEST(DecodeInput, DecodesCountSignAndOverrangeAt10V) {
    const DecodeCase cases[] = {
        {0x4F, 0xFF, 4095, true, false, "9.9918"},
        {0x0F, 0xFF, 4095, false, false, "-9.9918"},
        {0x00, 0x00, 0, false, false, "-0.0000"}, // sign bit clear: negative zero
        {0x40, 0x00, 0, true, false, "0.0000"},
        {0x90, 0x01, 1, false, false, "-0.0024"}, // bits 4 and 7 have no effect
        {0x60, 0x12, 18, true, true, "0.0439"},   // overrange still decodes count and volts
        {0x4A, 0xBC, 2748, true, false, "6.7051"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "high 0x" << int(c.High) << " low 0x" << int(c.Low));
        const TInputReading r = DecodeInput(244, c.High, c.Low, RangeScale[Range10V]);
        EXPECT_EQ(r.IdByte, 244);
        EXPECT_EQ(r.Count, c.Count);
        EXPECT_EQ(r.Positive, c.Positive);
        EXPECT_EQ(r.Overrange, c.Overrange);
        EXPECT_EQ(FormatVolts(r.Volts), c.Volts);
    }
    EXPECT_TRUE(std::signbit(DecodeInput(0, 0x00, 0x00, RangeScale[Range10V]).Volts));
    EXPECT_DOUBLE_EQ(DecodeInput(0, 0x60, 0x12, RangeScale[Range10V]).Volts, 0.04392);
}

TEST(DecodeInput, VoltsAtEachRange) {
    // One input count is half a range step.
    const char* countOne[] = {"0.0024", "0.0010", "0.0002", "0.0001"};
    const char* count1000[] = {"2.4400", "0.9765", "0.2440", "0.0977"};
    const char* count4095[] = {"9.9918", "3.9988", "0.9992", "0.3999"};
    for (std::uint8_t range = 0; range < 4; ++range) {
        SCOPED_TRACE(range);
        const double scale = RangeScale[range];
        EXPECT_EQ(FormatVolts(DecodeInput(0, 0x40, 1, scale).Volts), countOne[range]);
        EXPECT_EQ(FormatVolts(DecodeInput(0, 0x43, 0xE8, scale).Volts), count1000[range]);
        EXPECT_EQ(FormatVolts(DecodeInput(0, 0x4F, 0xFF, scale).Volts), count4095[range]);
    }
}

TEST(RangeScale, IsTheCalibratedDecimalNotAPowerOfTwo) {
    EXPECT_EQ(RangeScale[Range10V], 0.00488);
    EXPECT_EQ(RangeScale[Range4V], 0.001953);
    EXPECT_EQ(RangeScale[Range1V], 0.000488);
    EXPECT_EQ(RangeScale[Range400mV], 0.0001953);
}

TEST(FormatVolts, DecimalTiesRoundAsTheTwoStagesSay) {
    // 0.29295 as a double lies clearly below the tie; 1.46475 only a hair below, and the
    // 17-decimal stage lifts it onto the tie.
    EXPECT_EQ(FormatVolts(DecodeInput(0, 0x41, 0x2C, RangeScale[Range4V]).Volts), "0.2929");
    EXPECT_EQ(FormatVolts(DecodeInput(0, 0x45, 0xDC, RangeScale[Range4V]).Volts), "1.4648");
    // At extended precision these output products round up; rounded to a double first, they
    // would give 0.2929.
    EXPECT_EQ(FormatVolts(OutputVolts(1898, RangeScale[Range4V])), "0.2930");
    EXPECT_EQ(FormatVolts(OutputVolts(548, RangeScale[Range400mV])), "0.2930");
    EXPECT_EQ(FormatVolts(static_cast<double>(OutputVolts(1898, RangeScale[Range4V]))), "0.2929");
}

TEST(FormatVolts, SignAndDigits) {
    const struct {
        long double Value;
        const char* Text;
    } cases[] = {
        {0.0L, "0.0000"},     {-0.0L, "-0.0000"}, {-0.00001L, "-0.0000"}, {0.00005L, "0.0001"},
        {9.99424L, "9.9942"}, {1.0L, "1.0000"},   {-2.5L, "-2.5000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVolts(c.Value), c.Text) << static_cast<double>(c.Value);
}

TEST(OutputVolts, EndsAndMidpointOfEachRange) {
    const struct {
        std::uint16_t Count;
        std::uint8_t Range;
        const char* Text;
    } cases[] = {
        {2047, Range10V, "0.0049"}, {2049, Range10V, "-0.0049"}, {1, Range10V, "9.9894"},
        {2048, Range10V, "0.0000"}, {0, Range10V, "9.9942"},     {4095, Range10V, "-9.9894"},
        {0, Range4V, "3.9997"},     {4095, Range4V, "-3.9978"},  {0, Range1V, "0.9994"},
        {4095, Range1V, "-0.9989"}, {0, Range400mV, "0.4000"},   {4095, Range400mV, "-0.3998"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVolts(OutputVolts(c.Count, RangeScale[c.Range])), c.Text)
            << "count " << c.Count << " range " << int(c.Range);
    EXPECT_FALSE(std::signbit(OutputVolts(2048, RangeScale[Range10V])));
}

TEST(OutputBytes, SplitsHighNibbleAndLowByte) {
    const struct {
        std::uint16_t Count;
        std::uint8_t High, Low;
    } cases[] = {{0, 0, 0}, {64, 0, 64}, {2048, 8, 0}, {4095, 15, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(OutputBytes(c.Count).High, c.High) << c.Count;
        EXPECT_EQ(OutputBytes(c.Count).Low, c.Low) << c.Count;
    }
}

TEST(ControlByte, UpdatesKeepTheOtherFieldsAndClearBits5To7) {
    std::uint8_t cb = 0;
    cb = ControlWithDacRange(cb, Range4V);
    EXPECT_EQ(cb, 8);
    cb = ControlWithAdcRange(cb, Range1V);
    EXPECT_EQ(cb, 12);
    cb = ControlWithInput(cb, InputB);
    EXPECT_EQ(cb, 13);
    cb = ControlWithDacRange(cb, Range10V);
    EXPECT_EQ(cb, 5);
    EXPECT_EQ(ControlWithAdcRange(31, Range10V), 25);
    EXPECT_EQ(ControlWithInput(31, InputA), 30);
    EXPECT_EQ(ControlWithInput(255, InputB), 31);
    EXPECT_EQ(ControlWithDacRange(255, Range400mV), 31);
    EXPECT_EQ(ControlWithAdcRange(255, Range4V), 27);
}

TEST(RegisterMap, WrapsModulo256) {
    EXPECT_EQ(DataRegister0(144), 144);
    EXPECT_EQ(DataRegister1(144), 145);
    EXPECT_EQ(ControlRegister(144), 146);
    EXPECT_EQ(ControlRegister(254), 0);
    EXPECT_EQ(DataRegister1(255), 0);
    EXPECT_EQ(ControlRegister(255), 1);
}

struct ParseCase {
    std::string Text;
    std::int32_t Value;
    std::int32_t Position;
};

class ParseIntegerTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIntegerTest, ValueAndErrorPosition) {
    const TParseResult r = ParseInteger(GetParam().Text);
    EXPECT_EQ(r.Value, GetParam().Value);
    EXPECT_EQ(r.Position, GetParam().Position);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIntegerTest,
    testing::Values(ParseCase{"", 0, 1}, ParseCase{"2048", 2048, 0}, ParseCase{"  12", 12, 0},
                    ParseCase{"+5", 5, 0}, ParseCase{"-5", -5, 0}, ParseCase{"007", 7, 0},
                    ParseCase{"$FFF", 4095, 0}, ParseCase{"$fff", 4095, 0},
                    ParseCase{"0x1F", 31, 0}, ParseCase{"0X1f", 31, 0}, ParseCase{"X10", 16, 0},
                    ParseCase{"x10", 16, 0}, ParseCase{"$FFFFFFFF", -1, 0},
                    ParseCase{"$000000000010", 16, 0}, ParseCase{"-2147483648", INT32_MIN, 0},
                    ParseCase{"2147483647", INT32_MAX, 0}, ParseCase{"12a", 12, 3},
                    ParseCase{"12 ", 12, 3}, ParseCase{"abc", 0, 1}, ParseCase{"-5x", 5, 3},
                    ParseCase{"-$10", 0, 2}, ParseCase{"- 5", 0, 2}, ParseCase{"-", 0, 2},
                    ParseCase{"   ", 0, 4}, ParseCase{"\t5", 0, 1}, ParseCase{"$", 0, 3},
                    ParseCase{"0x", 0, 4}, ParseCase{" $", 0, 4}, ParseCase{"$g", 0, 2},
                    ParseCase{"0", 0, 0}, ParseCase{"0y", 0, 2},
                    ParseCase{"2147483648", INT32_MIN, 11}, ParseCase{"-2147483649", INT32_MAX, 12},
                    ParseCase{"99999999999", 999999999, 10},
                    ParseCase{"$100000000", 268435456, 10}));

TEST(FormatInteger, PlainDecimal) {
    EXPECT_EQ(FormatInteger(0), "0");
    EXPECT_EQ(FormatInteger(244), "244");
    EXPECT_EQ(FormatInteger(4095), "4095");
    EXPECT_EQ(FormatInteger(-5), "-5");
    EXPECT_EQ(FormatInteger(INT32_MIN), "-2147483648");
    EXPECT_EQ(FormatInteger(INT32_MAX), "2147483647");
}

TEST(FormatInteger, ParsesBackToTheSameValue) {
    for (const std::int32_t v : {0, 1, -1, 144, 255, -2048, 123456789, INT32_MIN, INT32_MAX}) {
        const TParseResult r = ParseInteger(FormatInteger(v));
        EXPECT_EQ(r.Position, 0) << v;
        EXPECT_EQ(r.Value, v);
    }
}

} // namespace

TEST(NearestOutputCount, GivesTheCountWhoseVoltageIsNearestOrNoneOutsideTheRange) {
    const struct {
        double Volts;
        std::uint8_t Range;
        std::optional<std::uint16_t> Count;
    } cases[] = {
        {0.0, Range10V, 2048},
        {2.5, Range10V, 1536}, // 512.3 steps
        {9.9942, Range10V, 0}, // the top end
        {9.9966, Range10V, 0}, // within half a step above it
        {9.9967, Range10V, std::nullopt},
        {-9.9894, Range10V, 4095}, // the bottom end
        {-9.9919, Range10V, std::nullopt},
        {0.00244, Range10V, 2047}, // a tie goes away from 2048
        {-0.00244, Range10V, 2049},
        {0.4, Range400mV, 0},
        {-0.4, Range400mV, std::nullopt},
        {3.9997, Range4V, 0},
        {std::numeric_limits<double>::quiet_NaN(), Range10V, std::nullopt},
        {std::numeric_limits<double>::infinity(), Range1V, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volts);
        EXPECT_EQ(NearestOutputCount(c.Volts, RangeScale[c.Range]), c.Count);
        // The count found is the one whose voltage is the nearest.
        if (c.Count && *c.Count > 0 && *c.Count < 4095) {
            const auto error = [&](int count) {
                return std::fabs(static_cast<double>(OutputVolts(static_cast<std::uint16_t>(count),
                                                                 RangeScale[c.Range])) -
                                 c.Volts);
            };
            EXPECT_LE(error(*c.Count), error(*c.Count - 1));
            EXPECT_LE(error(*c.Count), error(*c.Count + 1));
        }
    }
}
