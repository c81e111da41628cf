// Inputs that the fuzzer (fuzz/expression_fuzzer.cpp) reported, each checked
// for the behaviour the engine owes it and replayed through the fuzzer's own
// checks. The setting is the fuzzer's: two variables x and y, and one user
// function f(a, b) = sqrt(a^2+b^2).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

#include "engine_checks.h"
#include "expr/expression.h"

namespace mensurex {
namespace {

using fuzzing::Engine;

struct Finding {
    const char *what;
    std::string text;
    bool invalid;
    double value;       // at x = 1.01, y = 2
    double derivative;  // with respect to x, at the same point
};

const Finding FINDINGS[] = {
    // A product of 64 factors side by side ran past the fuzzer's 1 s limit
    // while being differentiated (the cost grows with the cube of the length,
    // so the fuzzer now bounds what it differentiates); the result itself
    // must still be right.
    {"long implicit product", std::string(64, 'x'), false, std::pow(1.01, 64), 64 * std::pow(1.01, 63)},
};

void PrintTo(const Finding &finding, std::ostream *out) { *out << finding.what; }

class FuzzRegression : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzRegression, BehavesSoundly) {
    const Finding &finding = GetParam();
    Engine s;
    s.x = 1.01;
    s.y = 2.0;
    Expression e = s.parse(finding.text);
    EXPECT_LE(e.height, MAX_HEIGHT);
    EXPECT_EQ(e.has_error(nullptr), finding.invalid);
    EXPECT_NEAR(e.evaluate(), finding.value, 1e-12 * std::fabs(finding.value));

    Expression d = e.derivative(s.vx);
    EXPECT_LE(d.height, MAX_HEIGHT);
    EXPECT_FALSE(d.has_error(nullptr));
    EXPECT_NEAR(d.evaluate(), finding.derivative, 1e-12 * std::fabs(finding.derivative));
    EXPECT_EQ(s.a, 0.0);
    EXPECT_EQ(s.b, 0.0);
}

TEST_P(FuzzRegression, KeepsThePromisesTheFuzzerChecks) {
    Engine engine;
    fuzzing::InputCheck(engine, GetParam().text, [](const char *what, const std::string &input) {
        ADD_FAILURE() << what << " for input: " << input;
    }).run();
}

INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression, ::testing::ValuesIn(FINDINGS),
                         [](const ::testing::TestParamInfo<Finding> &info) {
                             std::string name;
                             for (char c : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace mensurex
