// What a double written to Value becomes in each remote data type: the
// rounding of the integer types above all.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "common/remote_types.h"

namespace {

using mensurex::remote::Conversion;
using mensurex::remote::convert_for_remote;
using mensurex::remote::Refusal;
using mensurex::remote::Type;

struct Case {
    const char *name;
    double value;
    Type type;
    Refusal refusal;
    double sent;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Conversions : public testing::TestWithParam<Case> {};

TEST_P(Conversions, SendWhatTheRuleSays)
{
    const Case &c = GetParam();
    const Conversion converted = convert_for_remote(c.value, c.type);
    EXPECT_EQ(converted.refusal, c.refusal);
    if (c.refusal == Refusal::none) {
        EXPECT_EQ(converted.sent, c.sent);
        EXPECT_FALSE(std::signbit(converted.sent) && converted.sent == 0.0) << "no negative zero";
    }
}

const double TWO_POW_63 = std::ldexp(1.0, 63);
const double TWO_POW_64 = std::ldexp(1.0, 64);
// The largest double below 0.5: floor(x + 0.5) would give 1.
const double JUST_BELOW_HALF = std::nextafter(0.5, 0.0);

// Rounded to the nearest whole number, halves away from zero; refused when
// that number lies beyond the type, on either side.
INSTANTIATE_TEST_SUITE_P(
    Nearest, Conversions,
    testing::Values(
        Case{"half", 0.5, Type::Long, Refusal::none, 1.0},
        Case{"minus_half", -0.5, Type::Long, Refusal::none, -1.0},
        Case{"one_and_a_half", 1.5, Type::Short, Refusal::none, 2.0},
        Case{"minus_one_and_a_half", -1.5, Type::Short, Refusal::none, -2.0},
        Case{"two_and_a_half", 2.5, Type::Long64, Refusal::none, 3.0},
        Case{"minus_two_and_a_half", -2.5, Type::Long64, Refusal::none, -3.0},
        Case{"just_below_half", JUST_BELOW_HALF, Type::ULong, Refusal::none, 0.0},
        Case{"minus_just_below_half", -JUST_BELOW_HALF, Type::Long, Refusal::none, 0.0},
        Case{"two_point_nine", 2.9, Type::Long, Refusal::none, 3.0},
        Case{"minus_two_point_nine", -2.9, Type::Long, Refusal::none, -3.0},
        Case{"a_hair_below_a_whole_number", -8031.000000001, Type::Long, Refusal::none, -8031.0},
        Case{"tiny_is_zero", -1e-300, Type::UChar, Refusal::none, 0.0},
        // DevShort
        Case{"short_top", 32767.49, Type::Short, Refusal::none, 32767.0},
        Case{"short_above_top", 32767.5, Type::Short, Refusal::out_of_range, 0},
        Case{"short_bottom", -32768.49, Type::Short, Refusal::none, -32768.0},
        Case{"short_below_bottom", -32768.5, Type::Short, Refusal::out_of_range, 0},
        // DevUShort
        Case{"ushort_top", 65535.4, Type::UShort, Refusal::none, 65535.0},
        Case{"ushort_above_top", 65535.5, Type::UShort, Refusal::out_of_range, 0},
        Case{"ushort_bottom", -0.4, Type::UShort, Refusal::none, 0.0},
        Case{"ushort_below_bottom", -0.5, Type::UShort, Refusal::out_of_range, 0},
        // DevUChar
        Case{"uchar_top", 255.49, Type::UChar, Refusal::none, 255.0},
        Case{"uchar_above_top", 255.5, Type::UChar, Refusal::out_of_range, 0},
        Case{"uchar_below_bottom", -0.5, Type::UChar, Refusal::out_of_range, 0},
        // DevLong
        Case{"long_top", 2147483647.4, Type::Long, Refusal::none, 2147483647.0},
        Case{"long_above_top", 2147483647.5, Type::Long, Refusal::out_of_range, 0},
        Case{"long_bottom", -2147483648.4, Type::Long, Refusal::none, -2147483648.0},
        Case{"long_below_bottom", -2147483648.5, Type::Long, Refusal::out_of_range, 0},
        // DevULong
        Case{"ulong_top", 4294967295.4, Type::ULong, Refusal::none, 4294967295.0},
        Case{"ulong_above_top", 4294967295.5, Type::ULong, Refusal::out_of_range, 0},
        Case{"ulong_below_bottom", -0.5, Type::ULong, Refusal::out_of_range, 0},
        // DevLong64: 2^63 - 1 is no double; the largest below 2^63 is 2^63 - 1024.
        Case{"long64_top", std::nextafter(TWO_POW_63, 0.0), Type::Long64, Refusal::none, TWO_POW_63 - 1024},
        Case{"long64_2_pow_63", TWO_POW_63, Type::Long64, Refusal::out_of_range, 0},
        Case{"long64_bottom", -TWO_POW_63, Type::Long64, Refusal::none, -TWO_POW_63},
        Case{"long64_below_bottom", std::nextafter(-TWO_POW_63, -INFINITY), Type::Long64, Refusal::out_of_range, 0},
        Case{"long64_far_beyond", 1e300, Type::Long64, Refusal::out_of_range, 0},
        // DevULong64: the largest double below 2^64 is 2^64 - 2048.
        Case{"ulong64_top", std::nextafter(TWO_POW_64, 0.0), Type::ULong64, Refusal::none, TWO_POW_64 - 2048},
        Case{"ulong64_2_pow_64", TWO_POW_64, Type::ULong64, Refusal::out_of_range, 0},
        Case{"ulong64_far_beyond", DBL_MAX, Type::ULong64, Refusal::out_of_range, 0},
        Case{"ulong64_bottom", -0.4, Type::ULong64, Refusal::none, 0.0},
        Case{"ulong64_below_bottom", -0.5, Type::ULong64, Refusal::out_of_range, 0},
        // Nothing without a value is sent, to any type.
        Case{"nan_long", std::nan(""), Type::Long, Refusal::not_finite, 0},
        Case{"infinity_ulong64", INFINITY, Type::ULong64, Refusal::not_finite, 0},
        Case{"minus_infinity_short", -INFINITY, Type::Short, Refusal::not_finite, 0},
        Case{"nan_boolean", std::nan(""), Type::Boolean, Refusal::not_finite, 0},
        Case{"infinity_double", INFINITY, Type::Double, Refusal::not_finite, 0}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The types that are not integers keep their own rules.
INSTANTIATE_TEST_SUITE_P(
    Others, Conversions,
    testing::Values(
        Case{"boolean_zero", 0.0, Type::Boolean, Refusal::none, 0.0},
        Case{"boolean_fraction", 0.2, Type::Boolean, Refusal::none, 1.0},
        Case{"boolean_negative", -1.0, Type::Boolean, Refusal::none, 1.0},
        Case{"float_narrowed", 0.1, Type::Float, Refusal::none, static_cast<double>(0.1f)},
        Case{"float_beyond", 3.5e38, Type::Float, Refusal::out_of_range, 0},
        Case{"double_unchanged", 2.9, Type::Double, Refusal::none, 2.9}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Reading a whole number through a conversion and writing the value read
// back through its inverse: no whole number moves. Truncation toward zero
// moved 4,058 of 20,001 positions of the offset pair, 769 of the ADC's.
struct Pair {
    const char *name;
    double (*round_trip)(double);
    Type type;
    double from;
    double to;
};

void PrintTo(const Pair &p, std::ostream *out) { *out << p.name; }

class WriteBack : public testing::TestWithParam<Pair> {};

TEST_P(WriteBack, GivesEveryWholeNumberBack)
{
    const Pair &pair = GetParam();
    long moved = 0;
    for (double raw = pair.from; raw <= pair.to; ++raw) {
        const Conversion sent = convert_for_remote(pair.round_trip(raw), pair.type);
        moved += sent.refusal != Refusal::none || sent.sent != raw;
    }
    EXPECT_EQ(moved, 0);
}

double offset_pair(double steps)
{
    const double value = steps / 6400 + 12.5;
    return (value - 12.5) * 6400;
}

double adc_pair(double adc)
{
    const double volts = adc * 10 / 65535 - 5;
    return (volts + 5) * 65535 / 10;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WriteBack,
    testing::Values(Pair{"offset_steps_6400", offset_pair, Type::Long, -4e6, 4e6},
                    Pair{"adc_gain", adc_pair, Type::UShort, 0, 65535},
                    Pair{"steps_200", [](double s) { return (s / 200) * 200; }, Type::Long, -1e5, 1e5},
                    Pair{"scale_0_3", [](double s) { return (s * 0.3) / 0.3; }, Type::Long64, -1e5, 1e5},
                    Pair{"offset_1000", [](double s) { return (s * 0.01 + 1000 - 1000) / 0.01; }, Type::Long,
                         -1e5, 1e5}),
    [](const testing::TestParamInfo<Pair> &info) { return std::string(info.param.name); });

TEST(Types, NamesAreTangosAndRoundTrip)
{
    for (Type type : mensurex::remote::all_types())
        EXPECT_EQ(mensurex::remote::type_of_name(mensurex::remote::type_name(type)), type);
    EXPECT_EQ(mensurex::remote::type_of_name("DevLong"), Type::Long);
    EXPECT_FALSE(mensurex::remote::type_of_name("devlong"));
    EXPECT_FALSE(mensurex::remote::type_of_name("DevString"));
}

// The ranges a refusal states, which operators compare with their motors'
// limits: exact to the last digit, also where no double holds the limit.
TEST(Types, RangesAreTheTypesOwnLimits)
{
    const std::pair<Type, const char *> ranges[] = {
        {Type::Boolean, ""},
        {Type::Short, "[-32768, 32767]"},
        {Type::UShort, "[0, 65535]"},
        {Type::Long, "[-2147483648, 2147483647]"},
        {Type::ULong, "[0, 4294967295]"},
        {Type::Long64, "[-9223372036854775808, 9223372036854775807]"},
        {Type::ULong64, "[0, 18446744073709551615]"},
        {Type::UChar, "[0, 255]"},
        {Type::Float, "[-3.4028234663852886e+38, 3.4028234663852886e+38]"},
        {Type::Double, ""},
    };
    for (const auto &[type, range] : ranges)
        EXPECT_EQ(mensurex::remote::range_text(type), range) << mensurex::remote::type_name(type);
}

}  // namespace
