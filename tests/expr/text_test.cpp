// The engine's text operations at their boundaries, and the one-character
// edits that the parser's passes are checked with.
#include <gtest/gtest.h>

#include <string>

#include "expr/text.h"
#include "text_edits.h"

namespace mensurex {
namespace {

using testing::delete_char;
using testing::insert_char;

// Positions count from 0 and are signed, so the tables can pass -1 and values past the end. The
// operations clip nothing: outside the accepted range sub_text returns an empty text, the two
// edits leave the text as it was, and text_at returns false.
TEST(SubText, TakesAnInclusiveRangeOrNothing) {
    struct Case {
        long start, end;
        const char *expected;
    };
    // The last index of hello is 4, so 0..5 and 2..100 give nothing instead of the part that
    // exists; an end before the start, as in 3..2, does the same.
    const Case cases[] = {
        {0, 4, "hello"}, {1, 3, "ell"},  {4, 4, "o"}, {0, 0, "h"},
        {-1, 2, ""},     {0, 5, ""},     {3, 2, ""},  {0, -1, ""},
        {5, 4, ""},      {2, 100, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sub_text("hello", c.start, c.end), c.expected) << c.start << ".." << c.end;
    EXPECT_EQ(sub_text("", 0, 0), "");
}

TEST(InsertChar, InsertsBeforeAPositionUpToTheEnd) {
    struct Case {
        long p;
        const char *expected;
    };
    const Case cases[] = {
        {0, "*abc"}, {1, "a*bc"}, {3, "abc*"}, {-1, "abc"}, {4, "abc"},
    };
    for (const Case &c : cases) {
        std::string t = "abc";
        insert_char(t, c.p, '*');
        EXPECT_EQ(t, c.expected) << c.p;
    }
    std::string empty;
    insert_char(empty, 0, 'x');
    EXPECT_EQ(empty, "x");
}

TEST(DeleteChar, RemovesOneCharacterAndIgnoresPositionsOutside) {
    struct Case {
        long p;
        const char *expected;
    };
    const Case cases[] = {{0, "bc"}, {2, "ab"}, {-1, "abc"}, {3, "abc"}};
    for (const Case &c : cases) {
        std::string t = "abc";
        delete_char(t, c.p);
        EXPECT_EQ(t, c.expected) << c.p;
    }
}

TEST(SameText, ComparesLengthAndBytesExactly) {
    EXPECT_TRUE(same_text("", ""));
    EXPECT_TRUE(same_text("sin", "sin"));
    EXPECT_FALSE(same_text("sin", "Sin"));
    EXPECT_FALSE(same_text("sin", "sinh"));
    EXPECT_FALSE(same_text("sinh", "sin"));
    EXPECT_TRUE(same_text("\xe9t\xe9", "\xe9t\xe9"));
    // The two bytes differ only in bit 0x20, like ASCII letters of different case, and are still
    // not the same text.
    EXPECT_FALSE(same_text("\xe9", "\xc9"));
}

TEST(TextAt, NeedsANameThatFitsFromAPositionInside) {
    struct Case {
        long p;
        const char *name;
        bool expected;
    };
    // In the 8 characters of the text, cosx from 4 would just fit but meets ) instead of x. An
    // empty name matches at 6 but not at 8, since the position itself must lie inside.
    const Case cases[] = {
        {0, "sin", true},   {4, "cos", true},  {4, "cosx", false}, {5, "os", true},
        {-1, "sin", false}, {8, "", false},    {6, "s", true},     {6, "", true},
        {0, "SIN", false},  {1, "in", true},   {8, "s", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_at("sin(cos)", c.p, c.name), c.expected) << c.p << " " << c.name;
    EXPECT_FALSE(text_at("", 0, ""));
}

}  // namespace
}  // namespace mensurex
