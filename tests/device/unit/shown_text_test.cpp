// Property texts as the device shows them in Status, on the console and in
// its log.
#include "common/shown_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Mensurex_ns::escaped_text;
using Mensurex_ns::logged_text;
using Mensurex_ns::shown_text;

struct EscapeCase {
    const char *name;
    std::string text;
    std::string shown;
};

void PrintTo(const EscapeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, ShowsControlsAsEscapesAndEverythingElseAsItIs)
{
    EXPECT_EQ(escaped_text(GetParam().text), GetParam().shown);
    // Escaping what was escaped changes nothing: the console and the status
    // may both escape the same text.
    EXPECT_EQ(escaped_text(GetParam().shown), GetParam().shown);
}

const EscapeCase escape_cases[] = {
    {"printable_ascii", "2*x+1 / sin(x) # 'a' \"b\" ~", "2*x+1 / sin(x) # 'a' \"b\" ~"},
    {"backslash_stays", "a\\nb\\x1b", "a\\nb\\x1b"},
    {"line_ends", "x\nReady to accept request\r\n", "x\\nReady to accept request\\r\\n"},
    {"tab", "a\tb", "a\\tb"},
    {"escape_sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
    {"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"utf8_letters", "Temp\xc3\xa9rature \xce\xbc\xe2\x82\xac \xf0\x9f\x98\x80",
     "Temp\xc3\xa9rature \xce\xbc\xe2\x82\xac \xf0\x9f\x98\x80"},
    {"utf8_c1_csi", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J"},
    {"utf8_nbsp_is_printable", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    {"lone_c1_byte", "a\x9b" "2J", "a\\x9b2J"},
    {"latin1_letter", "Temp\xe9rature", "Temp\xe9rature"},
    {"truncated_utf8", "a\xe2\x82", "a\xe2\\x82"},
    {"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, Escaping, testing::ValuesIn(escape_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct CutCase {
    const char *name;
    std::string text;
    std::size_t limit;
    std::string shown;
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.name;
}

class Cutting : public testing::TestWithParam<CutCase> {};

TEST_P(Cutting, KeepsTheStartAndSaysHowLongTheTextWas)
{
    EXPECT_EQ(shown_text(GetParam().text, GetParam().limit), GetParam().shown);
}

const CutCase cut_cases[] = {
    {"shorter_than_limit", "abc", 4, "abc"},
    {"exactly_the_limit", "abcd", 4, "abcd"},
    {"one_more", "abcde", 4, "abcd...[5 bytes in all]"},
    {"escapes_count_as_shown", "a\nbc", 4, "a\\nb...[4 bytes in all]"},
    {"never_inside_an_escape", "ab\ncd", 3, "ab...[5 bytes in all]"},
    {"never_inside_a_letter", "a\xce\xbc\xce\xbc", 4, "a\xce\xbc...[5 bytes in all]"},
    {"megabyte", std::string(1000000, '('), 8, "((((((((...[1000000 bytes in all]"},
};

INSTANTIATE_TEST_SUITE_P(Texts, Cutting, testing::ValuesIn(cut_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class Logging : public testing::TestWithParam<CutCase> {};

TEST_P(Logging, KeepsEveryLogMessageOneLineOfXmlText)
{
    EXPECT_EQ(logged_text(GetParam().text, GetParam().limit), GetParam().shown);
}

// A log message may go into a CDATA section of an XML file: nothing in it
// may end the section, or be a byte that is no UTF-8.
const CutCase log_cases[] = {
    {"plain", "a read of Value failed", 64, "a read of Value failed"},
    {"cdata_end", "x]]><log4j:event level=\"FATAL\">", 64, "x]]\\x3e<log4j:event level=\"FATAL\">"},
    {"cdata_end_twice", "]]>]]>", 64, "]]\\x3e]]\\x3e"},
    {"three_brackets", "]]]>", 64, "]]]\\x3e"},
    {"brackets_apart", "] ]> ]]", 64, "] ]> ]]"},
    {"latin1_letter_escaped", "Temp\xe9rature", 64, "Temp\\xe9rature"},
    {"utf8_kept", "Temp\xc3\xa9rature", 64, "Temp\xc3\xa9rature"},
    {"controls_as_on_the_console", "a\nb\x1b", 64, "a\\nb\\x1b"},
    {"cut_before_the_escape", "ab]]>", 4, "ab]]...[5 bytes in all]"},
    {"megabyte", std::string(1000000, 'x'), 4, "xxxx...[1000000 bytes in all]"},
};

INSTANTIATE_TEST_SUITE_P(Texts, Logging, testing::ValuesIn(log_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LoggedText, DefaultLimitBoundsALine)
{
    const std::string line(Mensurex_ns::LOG_LINE_LIMIT, 'x');
    EXPECT_EQ(logged_text(line), line);
    EXPECT_EQ(logged_text(line + "]]>").size(), line.size() + std::string("...[8195 bytes in all]").size());
}

TEST(ShownText, DefaultLimitKeepsOrdinaryExpressionsWhole)
{
    const std::string polynomial(Mensurex_ns::SHOWN_TEXT_LIMIT, 'x');
    EXPECT_EQ(shown_text(polynomial), polynomial);
    EXPECT_EQ(shown_text(polynomial + "y"), polynomial + "...[1025 bytes in all]");
}

}  // namespace
