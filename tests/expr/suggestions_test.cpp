// Edit distance and the choice of names to suggest for a mistyped word.
#include <gtest/gtest.h>

#include <cctype>

#include "expr/suggestions.h"

namespace mensurex {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
    struct Case {
        const char *a, *b;
        long distance;
    };
    const Case cases[] = {
        {"", "", 0},     {"", "abc", 3},        {"sin", "sin", 0}, {"sn", "sin", 1},
        {"sni", "sin", 1}, {"kitten", "sitting", 3}, {"abs", "asb", 1}, {"ca", "abc", 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

TEST(NearestNames, CloseNamesOnlyNearestFirst) {
    const std::vector<std::string> words = builtin_words();
    EXPECT_EQ(nearest_names("sn", words), (std::vector<std::string>{"sin", "ln"}));
    EXPECT_EQ(nearest_names("arcsinn", words), (std::vector<std::string>{"arcsin"}));
    EXPECT_EQ(nearest_names("acrtan", words), (std::vector<std::string>{"arctan", "atan"}));
    // The functions of several items and the rounding functions are named;
    // operators are not words to suggest.
    EXPECT_EQ(nearest_names("mni", words), (std::vector<std::string>{"min"}));
    EXPECT_EQ(nearest_names("flor", words), (std::vector<std::string>{"floor"}));
    for (const std::string &word : words) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(word[0]))) << word;
    // One letter from another one-letter name is no evidence of a typo.
    EXPECT_TRUE(nearest_names("y", {"x"}).empty());
    EXPECT_TRUE(nearest_names("xyzzy", words).empty());
    // The word itself and repeats are not suggested; at most three.
    EXPECT_EQ(nearest_names("ab", {"ab", "abc", "abc", "ab1", "ab2", "ab3"}),
              (std::vector<std::string>{"ab1", "ab2", "ab3"}));
}

TEST(QuotedAlternatives, JoinsWithCommasAndOr) {
    EXPECT_EQ(quoted_alternatives({}), "");
    EXPECT_EQ(quoted_alternatives({"sin"}), "'sin'");
    EXPECT_EQ(quoted_alternatives({"sin", "ln"}), "'sin' or 'ln'");
    EXPECT_EQ(quoted_alternatives({"a", "b", "c"}), "'a', 'b' or 'c'");
}

}  // namespace
}  // namespace mensurex
