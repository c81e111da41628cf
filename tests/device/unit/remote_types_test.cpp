// What a double written to Value becomes in each remote data type: the
// whole-number rule of the integer types above all.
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

// `count` units in the last place away from the whole number `n`, toward zero.
double toward_zero(double n, int count)
{
    double v = n;
    for (int i = 0; i < count; ++i)
        v = std::nextafter(v, 0.0);
    return v;
}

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

const double MINUS_65531_WRITTEN_BACK = (-65531.0 / 200.0) * 200.0;  // -65530.99999999999

INSTANTIATE_TEST_SUITE_P(
    Rule, Conversions,
    testing::Values(
        // Rounding of the expressions: taken as the whole number it misses.
        Case{"steps_pair_at_minus_65531", MINUS_65531_WRITTEN_BACK, Type::Long, Refusal::none, -65531.0},
        Case{"one_ulp_below_3", toward_zero(3.0, 1), Type::Long, Refusal::none, 3.0},
        Case{"four_ulps_below_3", toward_zero(3.0, 4), Type::Long, Refusal::none, 3.0},
        Case{"one_ulp_above_2", std::nextafter(2.0, 3.0), Type::Long, Refusal::none, 2.0},
        Case{"just_below_minus_1", toward_zero(-1.0, 1), Type::Short, Refusal::none, -1.0},
        Case{"four_ulps_below_minus_65531", toward_zero(-65531.0, 4), Type::Long64, Refusal::none, -65531.0},
        // Beyond the bound, or far from a whole number: truncated toward zero.
        Case{"five_ulps_below_3", toward_zero(3.0, 5), Type::Long, Refusal::none, 2.0},
        Case{"two_point_nine", 2.9, Type::Long, Refusal::none, 2.0},
        Case{"minus_two_point_nine", -2.9, Type::Long, Refusal::none, -2.0},
        Case{"minus_half_is_zero", -0.5, Type::UShort, Refusal::none, 0.0},
        Case{"tiny_is_zero", 1e-300, Type::ULong, Refusal::none, 0.0},
        Case{"short_just_below_its_top", 32767.9, Type::Short, Refusal::none, 32767.0},
        // The range is that of the whole number sent.
        Case{"short_top_within_rounding_of_32768", toward_zero(32768.0, 1), Type::Short, Refusal::out_of_range, 0},
        Case{"short_bottom", -32768.5, Type::Short, Refusal::none, -32768.0},
        Case{"ushort_minus_one", -1.0, Type::UShort, Refusal::out_of_range, 0},
        Case{"uchar_256", 256.0, Type::UChar, Refusal::out_of_range, 0},
        Case{"long_bottom", -2147483648.9, Type::Long, Refusal::none, -2147483648.0},
        Case{"ulong_top", 4294967295.0, Type::ULong, Refusal::none, 4294967295.0},
        Case{"long64_bottom", -std::ldexp(1.0, 63), Type::Long64, Refusal::none, -std::ldexp(1.0, 63)},
        Case{"long64_2_pow_63", std::ldexp(1.0, 63), Type::Long64, Refusal::out_of_range, 0},
        Case{"ulong64_near_top", std::ldexp(1.0, 64) - 2048, Type::ULong64, Refusal::none,
             std::ldexp(1.0, 64) - 2048},
        Case{"ulong64_2_pow_64", std::ldexp(1.0, 64), Type::ULong64, Refusal::out_of_range, 0},
        // The other types keep their own rules.
        Case{"boolean_zero", 0.0, Type::Boolean, Refusal::none, 0.0},
        Case{"boolean_fraction", 0.2, Type::Boolean, Refusal::none, 1.0},
        Case{"boolean_negative", -1.0, Type::Boolean, Refusal::none, 1.0},
        Case{"float_narrowed", 0.1, Type::Float, Refusal::none, static_cast<double>(0.1f)},
        Case{"float_beyond", 3.5e38, Type::Float, Refusal::out_of_range, 0},
        Case{"double_unchanged", toward_zero(3.0, 1), Type::Double, Refusal::none, toward_zero(3.0, 1)},
        Case{"nan", std::nan(""), Type::Long, Refusal::not_finite, 0},
        Case{"infinity", INFINITY, Type::Double, Refusal::not_finite, 0}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Reading a whole number through a scale and writing the value read back
// through its inverse: no whole number moves. Truncation alone moved 9,172
// of them for the first pair, 13,092 for the second.
TEST(WriteBack, ScalePairsGiveEveryWholeNumberBack)
{
    struct Pair {
        const char *name;
        double (*round_trip)(double);
    };
    const Pair pairs[] = {
        {"steps/200, steps*200", [](double s) { return (s / 200.0) * 200.0; }},
        {"x*0.1, x/0.1", [](double s) { return (s * 0.1) / 0.1; }},
        {"x*0.001, x/0.001", [](double s) { return (s * 0.001) / 0.001; }},
        {"x*0.3, x/0.3", [](double s) { return (s * 0.3) / 0.3; }},
    };
    for (const Pair &pair : pairs) {
        int moved = 0;
        for (int raw = -100000; raw <= 100000; ++raw)
            moved += convert_for_remote(pair.round_trip(raw), Type::Long).sent != raw;
        EXPECT_EQ(moved, 0) << pair.name;
    }
}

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
