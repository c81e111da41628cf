// The parser: its grouping operations, each rewriting pass on its own, and the
// trees that whole texts parse into.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/parser.h"
#include "expr/text.h"
#include "text_edits.h"
#include "tree_shape.h"

namespace mensurex {
namespace {

using testing::delete_char;
using testing::insert_char;

using testing::shape;


// expected is a rewritten text where one pass or operation is tested, and the string shape() gives
// for a tree where whole texts are parsed.
struct TextCase {
    const char *text;
    const char *expected;
};

// Variables x and y, and no functions unless a test adds some.
class ParserTest : public ::testing::Test {
protected:
    double x_value = 3.0;
    double y_value = 4.0;
    Variable x{"x", &x_value};
    Variable y{"y", &y_value};
    // Vectors, so that a test can add or replace names. parser() and parse() read size and data
    // anew on each call, so the names must be in place before either is called; a Parser made
    // earlier is not told of later changes.
    std::vector<Variable *> variables{&x, &y};
    std::vector<UserFunction *> functions;

    Parser parser() const {
        return Parser(static_cast<int32_t>(variables.size()), variables.data(),
                      static_cast<int32_t>(functions.size()), functions.data());
    }
    Expression parse(const std::string &text) const {
        return Expression(text.c_str(), static_cast<int32_t>(variables.size()), variables.data(),
                          static_cast<int32_t>(functions.size()), functions.data());
    }
    // Runs one rewriting pass, with the names of the moment, over each text.
    template <typename Cases>
    void expect_pass(void (Parser::*pass)(std::string &) const, const Cases &cases) const {
        // One Parser serves all rows: the passes are const and work only on the string they are
        // given. Each row gets a fresh copy, because a pass rewrites its text in place.
        const Parser p = parser();
        for (const TextCase &c : cases) {
            std::string t = c.text;
            (p.*pass)(t);
            EXPECT_EQ(t, c.expected) << c.text;
        }
    }
};


// ---------------------------------------------------------------------------
// Grouping operations

TEST(Grouping, MatchingCloseAndOpen) {
    struct Case {
        const char *text;
        long p, close, open;  // matching_close(t, p) and matching_open(t, p)
    };
    // -1 stands for no match. Both searches start beside p and count p itself as one open level:
    // in "x(a))" from 0, the inner group closes at 3 and the level counted for the x closes at 4.
    // For the same reason matching_open on a "(" gives the group around it, as with "((a)b)" at 1,
    // which gives 0.
    const Case cases[] = {
        {"(a)", 0, 2, -1},       {"(a)", 2, -1, 0},       {"((a)b)", 0, 5, -1},
        {"((a)b)", 1, 3, 0},     {"((a)b)", 5, -1, 0},    {"((a)b)", 3, 5, 1},
        {"(a", 0, -1, -1},       {"a)", 1, -1, -1},       {"(", 0, -1, -1},
        {"()", 0, 1, -1},        {"()", 1, -1, 0},        {"", 0, -1, -1},
        // The character at p is not examined: any start works as a "(".
        {"x(a))", 0, 4, -1},     {"(a)x", 3, -1, -1},     {"(a)x", 2, -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(matching_close(c.text, c.p), c.close) << c.text << " at " << c.p;
        EXPECT_EQ(matching_open(c.text, c.p), c.open) << c.text << " at " << c.p;
    }
}

TEST(Grouping, FindOperatorTakesTheRightmostTopLevelOne) {
    struct Case {
        const char *text;
        int32_t kind;
        long expected;
    };
    // The search runs from right to left and jumps over closed groups, so "(a)+(b)+(c)" gives the
    // "+" at 7 and not the one at 3. Splitting there makes chains group to the left. A "-" counts
    // as subtraction only directly after a ")", which tells it from a sign: in "(a)-(b)*-(c)" the
    // one at 8 follows "*" and is passed over.
    const Case cases[] = {
        {"(a)+(b)+(c)", OP_ADD, 7},
        {"(a+b)", OP_ADD, -1},           // inside a group only
        {"(a)*((b)+(c))", OP_ADD, -1},
        {"(a),(b)", OP_LIST, 3},
        {"(a)-(b)", OP_SUB, 3},
        {"-(b)", OP_SUB, -1},            // a leading minus is no subtraction
        {"(a)*-(b)", OP_SUB, -1},        // nor a minus after an operator
        {"(a)-(b)*-(c)", OP_SUB, 3},
        {"(a)E(b)", OP_TENPOW, 3},
        {"(a)e(b)", OP_TENPOW, -1},
        {"#(x)", OP_ROOT, 0},
        {"a)+(b)", OP_ADD, 2},
        {"a+b)", OP_ADD, -1},            // a ")" without "(" ends the search
        {"a+(b", OP_ADD, 1},             // an unmatched "(" is an ordinary character
        {"(a)+(b)", OP_NEG, -1},         // kinds without an operator
        {"(a)+(b)", OP_SIN, -1},
        {"", OP_ADD, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_operator(c.text, c.kind), c.expected) << c.text << " kind " << c.kind;
}

TEST(Grouping, TrimTextRemovesOuterParenthesesAndSpacesRepeatedly) {
    // Peeling and trimming take turns until neither finds anything: "( (x) )" becomes " (x) ",
    // then "(x)", then "x". One round of each would stop too early. The outer pair goes only if
    // the first "(" closes at the very last character.
    const TextCase cases[] = {
        {"( (x) )", "x"},
        {"  x  ", "x"},
        {"((x))", "x"},
        {"(x)+(y)", "(x)+(y)"},  // the first "(" closes before the end
        {"()", ""},
        {"(  )", ""},
        {"   ", ""},
        {"(", "("},
        {"(()", "(()"},
        {"\t(x)", "\t(x)"},      // only spaces are trimmed
        {"(x)\n", "(x)\n"},
        {"( x\t)", "x\t"},
        {"", ""},
    };
    for (const TextCase &c : cases) {
        std::string t = c.text;
        trim_text(t);
        EXPECT_EQ(t, c.expected) << '"' << c.text << '"';
    }
}

TEST(Grouping, TrimTextPeelsDeepNestingAtOnce) {
    // A trim that matched and copied the remaining text for each pair would pass over some 400
    // million characters here, since 20000 pairs enclose texts up to 40000 long. The levels have
    // to come off in one go.
    std::string t = std::string(20000, '(') + " x " + std::string(20000, ')');
    trim_text(t);
    EXPECT_EQ(t, "x");
}

// ---------------------------------------------------------------------------
// Names

TEST(Names, KeywordLengthTriesEveryKeyword) {
    struct Case {
        const char *text;
        long p, expected;
    };
    const Case cases[] = {
        {"sin", 0, 3},    {"cos", 0, 3},    {"exp", 0, 3},    {"tan", 0, 3},  {"log", 0, 3},
        {"atg", 0, 3},    {"abs", 0, 3},    {"tg", 0, 2},     {"ln", 0, 2},   {"sqrt", 0, 4},
        {"asin", 0, 4},   {"atan", 0, 4},   {"acos", 0, 4},   {"arcsin", 0, 6},
        {"arccos", 0, 6}, {"arctan", 0, 6}, {"arctg", 0, 5},  {"xsin", 1, 3}, {"sinc", 0, 3},
        {"Sin", 0, 0},    {"si", 0, 0},     {"arc", 0, 0},    {"sin", 3, 0},  {"sin", -1, 0},
        // The longer keyword where one begins with another, but not where a
        // number goes on: log100 is log of 100.
        {"log10(x)", 0, 5}, {"log10x", 0, 5}, {"log10", 0, 5}, {"log100", 0, 3}, {"log10.5", 0, 3},
        {"log1", 0, 3},     {"min", 0, 3},    {"max", 0, 3},   {"if", 0, 2},     {"floor", 0, 5},
        {"ceil", 0, 4},     {"round", 0, 5},  {"sign", 0, 4},  {"sin", 0, 3},    {"<", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keyword_length(c.text, c.p), c.expected) << c.text << " at " << c.p;
}

TEST_F(ParserTest, LongestNameWinsAndKeywordsBeatUserFunctions) {
    Variable xy{"xy", &x_value};
    variables.push_back(&xy);
    UserFunction f, ff, sinc;
    f.set_name("f");
    ff.set_name("ff");
    sinc.set_name("sinc");
    functions = {&f, &ff, &sinc};
    const Parser p = parser();
    // Both x and xy start here and the longer one counts. At position 1 only y fits, and at 2
    // nothing does, which gives 0.
    EXPECT_EQ(p.variable_match_length("xyz", 0), 2);
    EXPECT_EQ(p.variable_match_length("xyz", 1), 1);
    EXPECT_EQ(p.variable_match_length("xyz", 2), 0);
    EXPECT_EQ(p.variable_match_length("x", 1), 0);
    EXPECT_EQ(p.variable_match_length("x", -1), 0);
    EXPECT_EQ(p.function_match_length("ffx", 0), 2);
    EXPECT_EQ(p.function_at("ffx", 0), &ff);
    EXPECT_EQ(p.function_match_length("fx", 0), 1);
    // The user function sinc would match four characters, but a keyword found at the position
    // settles it, even when it is shorter. A function whose name starts with a keyword can
    // therefore not be reached by name.
    EXPECT_EQ(p.function_match_length("sinc", 0), 3);  // "sin" is a keyword
    EXPECT_EQ(p.function_match_length("g", 0), 0);
}

// ---------------------------------------------------------------------------
// The rewriting passes, with the variables x and y and no functions

TEST_F(ParserTest, MarkFunctions) {
    // ":" marks a function whose operand follows without parentheses, and ";" one followed by a
    // group. Blanks after the name are stepped over, so the marker lands right before the operand.
    // In "sinsin x" the first function is followed by a letter and gets its ":" there, which makes
    // the second one its operand.
    const TextCase cases[] = {
        {"sin x", "sin :x"},
        {"sin(x)", "sin;(x)"},
        {"sin  (x)*2", "sin  ;(x)*2"},
        {"sin", "sin:"},                 // a marker may go at the end
        {"sin x+cos y", "sin :x+cos :y"},
        {"sin:x", "sin:x"},              // already marked
        {"sin;(x)", "sin;(x)"},
        {"(sin x)", "(sin x)"},          // groups are not entered
        {"sin((x)", "sin((x)"},          // no match: the pass ends there
        {"sinsin x", "sin:sin :x"},
        {"arcsin x", "arcsin :x"},
        {"xsin", "xsin:"},               // keywords inside longer words are found
    };
    expect_pass(&Parser::mark_functions, cases);
}

// At "cosmic" the variable has six characters and the keyword cos three, so no marker is set. With
// ln both have two, and only a strictly longer variable beats a function.
TEST_F(ParserTest, MarkFunctionsLetsLongerVariablesWin) {
    Variable cosmic{"cosmic", &x_value};
    Variable ln{"ln", &x_value};
    variables = {&cosmic, &ln};
    const TextCase cases[] = {
        {"cosmic", "cosmic"},
        {"ln", "ln:"},  // a name of equal length counts as the function
        {"cosmic*cos x", "cosmic*cos :x"},
    };
    expect_pass(&Parser::mark_functions, cases);
}

TEST_F(ParserTest, WrapNumbers) {
    // A run of digits and points becomes one group without any check of its form, hence "(1.2.3)".
    // Other characters end the run: the blank in "1 000" gives two groups, which a parse later
    // multiplies, and in "1E-5" the E and the minus stay outside as operators.
    const TextCase cases[] = {
        {"2*x+3.5", "(2)*x+(3.5)"},
        {"x2", "x(2)"},
        {"1 000", "(1) (000)"},
        {"1.2.3", "(1.2.3)"},
        {"sin2", "sin(2)"},
        {"(2)3", "(2)(3)"},              // groups are jumped over
        {"2(3", "(2)(3"},                // the unmatched "(" ends the pass
        {"1E-5", "(1)E-(5)"},
        {"xy2", "xy(2)"},
        {".", "(.)"},
    };
    expect_pass(&Parser::wrap_numbers, cases);
}

TEST_F(ParserTest, WrapNumbersLetsANumberRunOverANameWithDigits) {
    // At position 0 no name fits, so the number starts with the 1. At position 1 the name 2x
    // matches and is jumped over whole while the number is still open; the "+" then closes it,
    // which takes the x into the group.
    Variable two{"2x", &x_value};
    variables = {&two};
    std::string t = "12x+1";
    parser().wrap_numbers(t);
    EXPECT_EQ(t, "(12x)+(1)");
}

TEST_F(ParserTest, WrapNames) {
    // Functions are jumped over as a whole, or the x in "exp" would be wrapped as a variable and
    // break up the keyword. Three spellings of pi are known, and "pI" is not one of them.
    const TextCase cases[] = {
        {"2*x+y", "2*(x)+(y)"},
        {"xy", "(x)(y)"},
        {"2pi", "2(pi)"},
        {"PI+Pi", "(PI)+(Pi)"},
        {"pI", "pI"},
        {"sin x", "sin (x)"},
        {"(x)+x", "(x)+(x)"},            // a group is not entered
        {"exp", "exp"},                  // the x inside a keyword is skipped
        {"z", "z"},
    };
    expect_pass(&Parser::wrap_names, cases);
}

TEST_F(ParserTest, RemoveBlanksAndImplicitMultiplication) {
    std::string t = " 2 \t*\nx (y) ";
    remove_blanks(t);
    EXPECT_EQ(t, "2*x(y)");
    // The "*" goes wherever a ")" meets a "(", inside groups too. The x before "(e)" gets none,
    // because it is not in parentheses itself: names and numbers must be wrapped before this step
    // for it to see them.
    t = "(a)(b)((c)(d))x(e)";
    insert_implicit_multiplication(t);
    EXPECT_EQ(t, "(a)*(b)*((c)*(d))x(e)");
}

TEST_F(ParserTest, WrapApplications) {
    // After ":" an application reaches to the next function name or the end of the text, then back
    // to the last ")" before that point. In "sin:(x)/cos:(x)" it stops at cos and goes back to the
    // first ")", leaving the "/" between the two groups. After ";" it takes a single group, so
    // "*(2)" stays outside.
    const TextCase cases[] = {
        {"sin:(x)*(2)", "(sin:(x)*(2))"},
        {"sin:(x)/cos:(x)", "(sin:(x))/(cos:(x))"},
        {"sin:(x)cos:(x)", "(sin:(x))(cos:(x))"},
        {"atan;(x,1)", "(atan;(x,1))"},
        {"sin;(x)*(2)", "(sin;(x))*(2)"},
        {"sin:(x)+(1)", "(sin:(x)+(1))"},   // "+" was split off before this pass
        {"sin:-(x)", "(sin:-(x))"},
        {"sin:(x)*(y)*x", "(sin:(x)*(y))*x"},
        {"sin:", "sin:"},                   // no operand: the pass ends
        {"sin:(x", "sin:(x"},
        {"sin:(x)*(y", "sin:(x)*(y"},       // an unmatched group ends the pass
        {"sin;x", "sin;x"},                 // no group after ";"
        {"sin;x(2)", "(sin;x(2))"},         // ";" takes the next group
        {"(2)*sin:(x)", "(2)*(sin:(x))"},
        {"sin:(x)))", "(sin:(x))))"},       // a stray ")" can be the last ")"
    };
    expect_pass(&Parser::wrap_applications, cases);
}

// The passes rewrite in one sweep. Their definition inserts one character at
// a time into the working text and rescans from the new positions; these
// are that definition, written out literally, to compare the passes with.
namespace literal {

bool pi_at(const std::string &t, long p) {
    return text_at(t, p, "pi") || text_at(t, p, "PI") || text_at(t, p, "Pi");
}

// Signed on purpose: the loops below compute length - 1 and count down past 0, and an unsigned
// size would wrap around on an empty text.
long length(const std::string &t) { return static_cast<long>(t.size()); }

void trim(std::string &t) {
    if (t.empty()) return;
    for (;;) {
        bool removed = false;
        // The empty text must be ruled out before this line, and again after each removal, since
        // t[0] is read next. For a lone "(" the match is -1 and the last index 0, so nothing is
        // peeled.
        if (t[0] == '(' && matching_close(t, 0) == length(t) - 1) {
            t = sub_text(t, 1, length(t) - 2);
            removed = true;
        }
        if (t.empty()) return;
        while (!t.empty() && t[0] == ' ') {
            delete_char(t, 0);
            removed = true;
        }
        if (t.empty()) return;
        // Needs no test for emptiness: the loop above stopped at a character that is not a space,
        // so this one stops there at the latest.
        while (t.back() == ' ') {
            delete_char(t, length(t) - 1);
            removed = true;
        }
        if (!removed) return;
    }
}

// Walks from the right and jumps from each ")" to just before its "("; a ")" without partner ends
// the search with -1. An unmatched "(" falls to the last branch and is passed like any other
// character. With minus set, the operator counts only right after a ")".
long find_operator(const std::string &t, char op, bool minus) {
    for (long i = length(t) - 1; i >= 0;) {
        if (t[i] == ')') {
            i = matching_open(t, i);
            if (i < 0) return -1;
            --i;
        } else if (t[i] == op && (!minus || (i > 0 && t[i - 1] == ')'))) {
            return i;
        } else {
            --i;
        }
    }
    return -1;
}

void mark_functions(const Parser &parser, std::string &t) {
    long p = 0;
    while (p < length(t)) {
        if (t[p] == '(') {
            const long c = matching_close(t, p);
            if (c < 0) return;
            p = c + 1;
            continue;
        }
        const long f = parser.function_match_length(t, p);
        if (f == 0 || f < parser.variable_match_length(t, p)) {
            ++p;
            continue;
        }
        long q = p + f;
        while (q < length(t) && t[q] == ' ') ++q;
        if (q < length(t) && t[q] == '(') {
            const long c = matching_close(t, q);
            if (c < 0) return;
            insert_char(t, q, ';');
            p = c + 2;
        } else if (q < length(t) && (t[q] == ':' || t[q] == ';')) {
            const KeywordMatch keyword = parser.builtin_at(t, p);
            p += keyword.length == f && builtin(keyword.kind)->yields_to_variable ? f : 1;
        } else {
            insert_char(t, q, ':');
            p = q + 1;
        }
    }
}

void wrap_numbers(const Parser &parser, std::string &t) {
    bool in_number = false;
    long s = 0, p = 0;
    while (p < length(t)) {
        if (in_number && !is_number_char(t[p])) {
            // The "(" at s moves the rest by one, so the ")" belongs at p + 1 and the character
            // that ended the number is now at p + 2. For "2*x", s = 0 and p = 1 give "(2)*x" with
            // the scan at 3. That character is looked at again, because it can start a name or a
            // group.
            insert_char(t, s, '(');
            insert_char(t, p + 1, ')');
            in_number = false;
            p += 2;
            continue;
        }
        const long name = std::max(parser.variable_match_length(t, p), parser.function_match_length(t, p));
        if (name != 0) {
            p += name;
        } else if (t[p] == '(') {
            const long c = matching_close(t, p);
            if (c < 0) break;
            p = c + 1;
        } else {
            if (!in_number && is_number_char(t[p])) {
                in_number = true;
                s = p;
            }
            ++p;
        }
    }
    // A number that runs to the end meets no character that would close it in the loop, so it is
    // closed here. The length is taken again after the first insertion.
    if (in_number) {
        insert_char(t, s, '(');
        insert_char(t, length(t), ')');
    }
}

void wrap_names(const Parser &parser, std::string &t) {
    long p = 0;
    while (p < length(t)) {
        if (t[p] == '(') {
            const long c = matching_close(t, p);
            if (c < 0) return;
            p = c + 1;
            continue;
        }
        const long v = parser.variable_match_length(t, p);
        const long f = parser.function_match_length(t, p);
        // A function at least as long as the variable keeps its place unwrapped. pi is asked for
        // only when no variable wins, so a variable named p would take the first letter of "pi"
        // for itself.
        const long enclosed = v > f ? v : pi_at(t, p) ? 2 : 0;
        if (enclosed != 0) {
            insert_char(t, p, '(');
            insert_char(t, p + enclosed + 1, ')');
            p += enclosed + 2;
        } else {
            p += f != 0 ? f : 1;
        }
    }
}

void wrap_applications(const Parser &parser, std::string &t) {
    long j = 0;
    while (j < length(t)) {
        if (t[j] == '(') {
            const long c = matching_close(t, j);
            if (c < 0) return;
            j = c + 1;
            continue;
        }
        const long f = parser.function_match_length(t, j);
        if (f == 0) {
            ++j;
            continue;
        }
        long o = j + f;
        while (o < length(t) && t[o] == ' ') ++o;
        if (o < length(t) && t[o] == ';') {
            const size_t open = t.find('(', static_cast<size_t>(o));
            const long k = open == std::string::npos ? -1 : matching_close(t, static_cast<long>(open));
            if (k < 0) {
                ++j;
                continue;
            }
            // Inserting at the far end first keeps j valid for the second insertion. In
            // "sin;(x)*(2)" k is 6; the result "(sin;(x))*(2)" has its new closing parenthesis at
            // 8, and the scan goes on at k + 3 = 9.
            insert_char(t, k, ')');
            insert_char(t, j, '(');
            j = k + 3;
        } else if (o < length(t) && t[o] == ':') {
            const size_t open = t.find('(', static_cast<size_t>(o + 1));
            // Without an operand group the ":" branch ends the whole pass, while the ";" branch
            // above only moves on by one character. The two cases are not alike, and the passes
            // must keep that difference.
            if (open == std::string::npos) return;
            long c = matching_close(t, static_cast<long>(open));
            if (c < 0) return;
            long k = c + 1;
            while (k < length(t)) {
                if (t[k] == '(') {
                    c = matching_close(t, k);
                    if (c < 0) return;
                    k = c + 1;
                } else if (parser.function_match_length(t, k) != 0) {
                    break;
                } else {
                    ++k;
                }
            }
            // Goes back from the stop to the last ")", so trailing operators stay outside. The
            // search cannot fail, because k is beyond the ")" that closes the operand. In
            // "sin:(x)*(y)*x" that last ")" is at 10, m is 11, and "*x" is left out.
            const long m = static_cast<long>(t.rfind(')', static_cast<size_t>(k - 1))) + 1;
            insert_char(t, j, '(');
            insert_char(t, m + 1, ')');
            j = m + 2;
        } else {
            ++j;
        }
    }
}

void implicit_multiplication(std::string &t) {
    for (long i = 0; i + 1 < length(t); ++i)
        if (t[i] == ')' && t[i + 1] == '(') insert_char(t, i + 1, '*');
}

}  // namespace literal

TEST_F(ParserTest, PassesGiveTheTextsOfTheirCharacterByCharacterDefinition) {
    Variable xy{"xy", &x_value};
    Variable s{"s", &x_value};
    Variable one_x{"1x", &x_value};
    variables = {&x, &xy, &s, &one_x};
    UserFunction f, ff, g;
    f.set_name("f");
    ff.set_name("ff");
    g.set_name("g");
    functions = {&f, &ff, &g};
    const Parser p = parser();
    const char *const tokens[] = {"x", "xy", "y", "s", "1x", "sin", "cos", "arcsin", "f", "ff", "pi",
                                  "Pi", "2", "35", ".", "(", "(", ")", ")", " ", " ", ":", ";", "+",
                                  "-", "*", "^", "#", "E", ",", "\t", "log10", "log", "g", "min", "10"};
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, sizeof tokens / sizeof tokens[0] - 1);
    std::uniform_int_distribution<int> count(0, 30);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = count(random); n > 0; --n) text += tokens[pick(random)];

        std::string ours = text, theirs = text;
        trim_text(ours);
        literal::trim(theirs);
        ASSERT_EQ(ours, theirs) << "trim of \"" << text << '"';

        const struct {
            const char *name;
            void (Parser::*ours)(std::string &) const;
            void (*theirs)(const Parser &, std::string &);
        } passes[] = {
            {"mark_functions", &Parser::mark_functions, literal::mark_functions},
            {"wrap_numbers", &Parser::wrap_numbers, literal::wrap_numbers},
            {"wrap_names", &Parser::wrap_names, literal::wrap_names},
            {"wrap_applications", &Parser::wrap_applications, literal::wrap_applications},
        };
        for (const auto &pass : passes) {
            ours = theirs = text;
            (p.*pass.ours)(ours);
            pass.theirs(p, theirs);
            ASSERT_EQ(ours, theirs) << pass.name << " of \"" << text << '"';
        }
        // The passes in the order a parse runs them, on the texts they get.
        ours = text;
        p.mark_functions(ours);
        p.wrap_numbers(ours);
        p.wrap_names(ours);
        remove_blanks(ours);
        theirs = ours;
        p.wrap_applications(ours);
        literal::wrap_applications(p, theirs);
        ASSERT_EQ(ours, theirs) << "wrap_applications after the others, of \"" << text << '"';
        insert_implicit_multiplication(ours);
        literal::implicit_multiplication(theirs);
        ASSERT_EQ(ours, theirs) << "implicit multiplication of \"" << text << '"';

        const struct {
            int32_t kind;
            char op;
        } operators[] = {{OP_LIST, ','}, {OP_ADD, '+'}, {OP_SUB, '-'},   {OP_MUL, '*'},
                         {OP_DIV, '/'},  {OP_POW, '^'}, {OP_ROOT, '#'}, {OP_TENPOW, 'E'}};
        for (const auto &o : operators)
            ASSERT_EQ(find_operator(ours, o.kind), literal::find_operator(ours, o.op, o.kind == OP_SUB))
                << o.op << " in \"" << ours << '"';
        const OperatorMatch first = find_first_operator(ours, {OP_LIST, OP_ADD, OP_SUB});
        const long list = find_operator(ours, OP_LIST), add = find_operator(ours, OP_ADD);
        const long expected = list >= 0 ? list : add >= 0 ? add : find_operator(ours, OP_SUB);
        ASSERT_EQ(first.position, expected) << ours;
    }
}

// ---------------------------------------------------------------------------
// Whole texts

TEST_F(ParserTest, Trees) {
    // Precedence follows from the order in which operators are looked for. "+" is split before "-"
    // wherever it stands, so x+y-1 gives ADD(x, SUB(y, 1)) while x-y+1 gives ADD(SUB(x, y), 1);
    // "*" and "/" relate in the same way. Changing that order changes trees even where the value
    // stays the same.
    const TextCase cases[] = {
        // Blanks between tokens are ignored, but split a number.
        {"2 * x", "MUL(2, x)"},
        {"2\t*\nx", "MUL(2, x)"},
        {"1 000", "MUL(1, 0)"},
        {"2 3", "MUL(2, 3)"},
        // Outer parentheses and spaces, and leading markers.
        {"( (x) )", "x"},
        {";x", "x"},
        {":; (x)", "x"},
        {"(;)", "ERROR"},
        // Lone operands among tabs and newlines become one group naming no
        // function; its content is parsed.
        {"2\t", "2"},
        {"x\n", "x"},
        {"\tpi", "3.141592653589793"},
        {"\t", "ERROR"},
        // pi forms.
        {"pi", "3.141592653589793"},
        {"PI*x", "MUL(3.141592653589793, x)"},
        {"Pi", "3.141592653589793"},
        {"pI", "ERROR"},
        // Numbers and E.
        {"1.2.3", "1.2"},
        {".", "0"},
        {"5.", "5"},
        {".5", "0.5"},
        {"007", "7"},
        {"2E3E1", "TENPOW(TENPOW(2, 3), 1)"},
        {"1e5", "ERROR"},
        {"x1E2", "MUL(x, TENPOW(1, 2))"},
        // Precedence and associativity.
        {"x-y+1", "ADD(SUB(x, y), 1)"},
        {"x+y-1", "ADD(x, SUB(y, 1))"},
        {"-x*y", "NEG(MUL(x, y))"},
        {"x/y*2", "MUL(DIV(x, y), 2)"},
        {"x*y/2", "MUL(x, DIV(y, 2))"},
        {"x^y^2", "POW(POW(x, y), 2)"},
        {"2#x^2", "POW(ROOT(2, x), 2)"},
        {"x--y", "SUB(x, NEG(y))"},
        {"--x", "NEG(NEG(x))"},
        {"sin x+1", "ADD(SIN(x), 1)"},
        {"sin x^2", "SIN(POW(x, 2))"},
        {"sin x cos y", "MUL(SIN(x), COS(y))"},
        {"sin -x", "SIN(NEG(x))"},
        {"sin sin x", "SIN(SIN(x))"},
        {"2sin(x)", "MUL(2, SIN(x))"},
        {"x(y)", "MUL(x, y)"},
        // Every keyword.
        {"exp x", "EXP(x)"},       {"abs x", "ABS(x)"},       {"tan x", "TAN(x)"},
        {"tg x", "TAN(x)"},        {"log x", "LOG(x)"},       {"sqrt x", "SQRT(x)"},
        {"asin x", "ASIN(x)"},     {"arcsin x", "ASIN(x)"},   {"acos x", "ACOS(x)"},
        {"arccos x", "ACOS(x)"},   {"atg x", "ATAN(x)"},      {"arctan x", "ATAN(x)"},
        {"arctg x", "ATAN(x)"},    {"atan x", "ATAN(x)"},
        // Lists, and atan over them.
        {"atan(x, y)", "ATAN(LIST(x, y))"},
        {"atan(x, y, 1)", "ATAN(LIST(LIST(x, y), 1))"},
        {"x, y, 1", "LIST(LIST(x, y), 1)"},
        // "#" forms.
        {"#x", "SQRT(x)"},
        {"x#8", "ROOT(x, 8)"},
        {"z#4", "SQRT(4)"},  // nothing closed before "#": the text before it is dropped
        {"#", "SQRT(ERROR)"},
        {"2#", "ROOT(2, ERROR)"},
        // Missing operands.
        {"+x", "ADD(ERROR, x)"},
        {"x+", "ADD(x, ERROR)"},
        {"x*", "MUL(x, ERROR)"},
        {"x/", "DIV(x, ERROR)"},
        {"x^", "POW(x, ERROR)"},
        {"x,", "LIST(x, ERROR)"},
        {"-", "NEG(ERROR)"},
        {"x E", "TENPOW(x, ERROR)"},
        {"sin", "ERROR"},
        {"sin()", "SIN(ERROR)"},
        // Names that are not there, and case.
        {"z", "ERROR"},
        {"X", "ERROR"},
        {"SIN x", "ERROR"},
        {"Error", "ERROR"},
        {"(Error)", "ERROR"},
        {"Error+1", "ADD(ERROR, 1)"},
        // Unbalanced parentheses.
        {"(x", "ERROR"},
        {"x)", "ERROR"},
        {"(x))", "ERROR"},
        {"sin(x", "ERROR"},
        {"(x+1", "ADD(ERROR, 1)"},  // an unmatched "(" is an ordinary character
        {"x+(1", "ADD(x, ERROR)"},
        {")(", "MUL(ERROR, ERROR)"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(shape(parse(c.text)), c.expected) << '"' << c.text << '"';
}

// Comparisons bind more loosely than sums and more tightly than lists,
// group from the left, and the functions of several items take their list.
TEST_F(ParserTest, ComparisonsAndFunctionsOfSeveralItems) {
    const TextCase cases[] = {
        {"x<1", "LESS(x, 1)"},
        {"x <= 1", "LESS_EQUAL(x, 1)"},
        {"x>1", "GREATER(x, 1)"},
        {"x >= 1", "GREATER_EQUAL(x, 1)"},
        {"x==1", "EQUAL(x, 1)"},
        {"x!=1", "NOT_EQUAL(x, 1)"},
        {"x+1<y*2", "LESS(ADD(x, 1), MUL(y, 2))"},
        {"-x<1", "LESS(NEG(x), 1)"},
        {"x<-1", "LESS(x, NEG(1))"},
        {"1<x<y", "LESS(LESS(1, x), y)"},
        {"1<(x<y)", "LESS(1, LESS(x, y))"},
        {"x<1 , 2", "LIST(LESS(x, 1), 2)"},
        {"sin x<1", "LESS(SIN(x), 1)"},
        {"2(x<1)", "MUL(2, LESS(x, 1))"},
        {"if(x<0, -x, x)", "IF(LIST(LIST(LESS(x, 0), NEG(x)), x))"},
        {"if(x, 1, if(y, 2, 3))", "IF(LIST(LIST(x, 1), IF(LIST(LIST(y, 2), 3))))"},
        {"min(x, y)", "MIN(LIST(x, y))"},
        {"max(x, 0)*2", "MUL(MAX(LIST(x, 0)), 2)"},
        {"round x/2", "ROUND(DIV(x, 2))"},
        {"floor(x)+ceil(y)", "ADD(FLOOR(x), CEIL(y))"},
        {"sign -x", "SIGN(NEG(x))"},
        // Operators that are not there, and items that are not enough.
        {"x=1", "ERROR"},
        {"x!1", "ERROR"},
        {"x<", "LESS(x, ERROR)"},
        {"<x", "LESS(ERROR, x)"},
        {"x<=>1", "GREATER(LESS_EQUAL(x, ERROR), 1)"},
        {"min(x)", "ERROR"},
        {"min(x, y, 1)", "ERROR"},
        {"if(x, 1)", "ERROR"},
        {"min x", "ERROR"},
        // A "#" with nothing closed before it drops what precedes it, as it
        // did before there were comparisons: x<#4 is the square root of 4.
        {"x<#4", "SQRT(4)"},
        {"x=#9", "SQRT(9)"},
        // log10 is the base-10 logarithm; log with other digits is log of
        // the number, and a blank still ends the name inside parentheses.
        {"log10(x)", "LOG10(x)"},
        {"log10 x", "LOG10(x)"},
        {"log10x", "LOG10(x)"},
        {"log100", "LOG(100)"},
        {"log10.5", "LOG(10.5)"},
        {"log 10", "LOG(10)"},
        {"(log 10)*y", "MUL(LOG(10), y)"},
        {"(log10 10)*y", "MUL(LOG10(10), y)"},
        {"(2 log 10)", "MUL(2, LOG(10))"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(shape(parse(c.text)), c.expected) << '"' << c.text << '"';
}

// A function named g is not found inside log10, marked or not.
TEST_F(ParserTest, ANewKeywordIsNotSplitByAFunctionInsideIt) {
    UserFunction g(Expression(&x), &x);
    g.set_name("g");
    functions = {&g};
    const TextCase cases[] = {
        {"cos log10 x", "COS(LOG10(x))"},
        {"(log10:x)", "LOG10(x)"},
        {"(sin log10 0.4)*y", "MUL(SIN(LOG10(0.4)), y)"},
        {"g(log10 x)", "CALL g(LOG10(x))"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(shape(parse(c.text)), c.expected) << '"' << c.text << '"';
}

// The functions added after variables of their names were usable leave
// those variables their meaning; older keywords win, as they always have.
TEST_F(ParserTest, NewFunctionNamesYieldToVariablesOfTheirName) {
    Variable min{"min", &x_value};
    Variable round{"round", &y_value};
    Variable log10{"log10", &y_value};
    Variable sin{"sin", &y_value};
    variables = {&min, &round, &log10, &sin, &x};
    const TextCase cases[] = {
        {"min", "min"},
        {"min*2", "MUL(min, 2)"},
        {"min(2)", "MUL(min, 2)"},
        {"round+x", "ADD(round, x)"},
        {"log10(x)", "MUL(log10, x)"},
        {"max(min, x)", "MAX(LIST(min, x))"},
        {"sin", "ERROR"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(shape(parse(c.text)), c.expected) << '"' << c.text << '"';
}

TEST_F(ParserTest, TwoPiNeedsAVariableToBeWrapped) {
    EXPECT_EQ(shape(parse("2pi")), "MUL(2, 3.141592653589793)");
    // With no variables left, the pi after the number is not put in parentheses, so no
    // multiplication is inserted and the text names nothing. A text that is only pi is still
    // known, since that does not depend on wrapping.
    variables.clear();
    EXPECT_EQ(shape(parse("2pi")), "ERROR");
    EXPECT_EQ(shape(parse("pi")), "3.141592653589793");
}

TEST_F(ParserTest, NamesThatClashWithKeywords) {
    Variable ln{"ln", &x_value};
    Variable cosmic{"cosmic", &x_value};
    Variable xsin{"xsin", &y_value};
    Variable mylog{"mylog", &y_value};
    // In "xsin*2" no function starts at the x, so the scan moves on by one character, finds sin
    // and marks it in the middle of the name. The name is then no longer whole and its operand
    // becomes an error. As the entire text, "xsin" is taken as the variable.
    variables = {&ln, &cosmic, &xsin, &mylog};
    const TextCase cases[] = {
        {"ln", "ERROR"},            // the keyword wins a name of equal length
        {"cosmic", "cosmic"},       // a longer name wins
        {"2*cosmic", "MUL(2, cosmic)"},
        {"cos cosmic", "COS(cosmic)"},
        {"xsin", "xsin"},           // alone, the whole text is the variable
        {"xsin*2", "MUL(ERROR, 2)"},// elsewhere the keyword inside breaks it up
        {"mylog", "mylog"},
        {"mylog+1", "ADD(ERROR, 1)"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(shape(parse(c.text)), c.expected) << c.text;
}

TEST_F(ParserTest, NamesOfEqualLengthReferToTheFirst) {
    double other = 0;
    Variable second_x{"x", &other};
    Variable xx{"xx", &other};
    // Two variables share the name x but have different doubles, so the node's pointers show which
    // one was taken: the first in the array. In "xxx" the longer xx is matched first and the last
    // x is left, which gives a product.
    variables = {&x, &second_x, &xx};
    const Expression e = parse("x");
    ASSERT_EQ(e.kind, OP_VARIABLE);
    EXPECT_EQ(e.variable, &x);
    EXPECT_EQ(e.variable_value, &x_value);
    EXPECT_EQ(parse("xx").variable, &xx);
    EXPECT_EQ(shape(parse("xxx")), "MUL(xx, x)");
}

double halve(double v) { return v / 2; }

// User functions: built with the core's constructors, called by name.
class CallTest : public ParserTest {
protected:
    double a_value = 0, b_value = 0, c_value = 0;
    Variable a{"a", &a_value};
    Variable b{"b", &b_value};
    Variable c{"c", &c_value};
    UserFunction square;   // one parameter: a^2
    UserFunction diff;     // two: a-b
    UserFunction sum3;     // three: a+b+c
    UserFunction native{halve};
    UserFunction sinc;
    UserFunction undefined;

    void SetUp() override {
        Variable *one[] = {&a};
        // The same Variable serves as a name for the parser and as a parameter for the function.
        // It has to be that one object: a call writes its argument into a_value, and the parsed
        // body reads from there. The local arrays may go away after SetUp, but the variables are
        // members and stay.
        square = UserFunction(Expression("a^2", 1, one, 0, nullptr), &a);
        Variable *two[] = {&a, &b};
        diff = UserFunction(Expression("a-b", 2, two, 0, nullptr), 2, two);
        Variable *three[] = {&a, &b, &c};
        sum3 = UserFunction(Expression("a+b+c", 3, three, 0, nullptr), 3, three);
        sinc = UserFunction(Expression("a", 1, one, 0, nullptr), &a);
        // Names are set last because assigning a function replaces its name too; a name given
        // earlier would be lost in the assignments above.
        square.set_name("sq");
        diff.set_name("diff");
        sum3.set_name("sum3");
        native.set_name("half");
        sinc.set_name("sinc");
        undefined.set_name("u");
        functions = {&square, &diff, &sum3, &native, &sinc, &undefined};
    }
};

TEST_F(CallTest, ArgumentCountsAreCheckedWithItemCount) {
    // Commas group to the left, and the count enters only the right item of a list, so a plain
    // list of two or more arguments counts 2. That is why diff takes three arguments and sum3,
    // which wants three, is refused. "sq()" passes the check because the error node that stands in
    // for its argument counts 1.
    const TextCase cases[] = {
        {"sq(x)", "CALL sq(x)"},
        {"sq x+1", "ADD(CALL sq(x), 1)"},
        {"2sq(x)", "MUL(2, CALL sq(x))"},
        {"sq(x, y)", "ERROR"},
        {"diff(x, y)", "CALL diff(LIST(x, y))"},
        // A list of three items also counts 2: the last two are passed.
        {"diff(x, y, 1)", "CALL diff(LIST(LIST(x, y), 1))"},
        {"diff(x)", "ERROR"},
        {"sum3(x, y, 1)", "ERROR"},
        {"half(x)", "CALL half(x)"},
        {"u(x)", "ERROR"},          // an undefined function takes no argument
        {"sq()", "CALL sq(ERROR)"},
        {"sq", "ERROR"},
        {"sinc(x)", "SIN(ERROR)"},  // the keyword wins: the function is never called
        {"sq(sq(x))", "CALL sq(CALL sq(x))"},
    };
    for (const TextCase &t : cases) EXPECT_EQ(shape(parse(t.text)), t.expected) << t.text;
}

TEST_F(CallTest, CallsEvaluateThroughTheirFunctions) {
    x_value = 5;
    y_value = 2;
    EXPECT_EQ(parse("sq(x)+1").evaluate(), 26.0);
    EXPECT_EQ(parse("diff(x, y)").evaluate(), 3.0);
    // The count accepts the list, and the last two items become a and b: 5 - 2 = 3. The 100 has no
    // effect on the result.
    EXPECT_EQ(parse("diff(100, x, y)").evaluate(), 3.0);
    EXPECT_EQ(parse("half(27)").evaluate(), 13.5);
}

// ---------------------------------------------------------------------------
// Parsed trees are compiled and evaluate

TEST_F(ParserTest, ParsedTreesEvaluateWithTheVariablesCurrentValues) {
    // Parsed once and evaluated twice: the tree reads x_value at each evaluation, so 2 * 3 + 1 = 7
    // becomes 2 * -0.5 + 1 = 0.
    Expression e = parse("2*x+1");
    x_value = 3;
    EXPECT_EQ(e.evaluate(), 7.0);
    x_value = -0.5;
    EXPECT_EQ(e.evaluate(), 0.0);
    // Over a list of two, atan is the two-argument arc tangent, first item over second: y = 4 and
    // the current x = -0.5.
    EXPECT_DOUBLE_EQ(parse("atan(y, x)").evaluate(), std::atan2(4.0, -0.5));
    EXPECT_FALSE(e.has_error());
    EXPECT_TRUE(parse("x+").has_error());
}

TEST(Numbers, ConvertLikeTheStandardConversion) {
    struct Case {
        std::string text;
        double expected;
    };
    // Exponents are written out as zeros, because E is an operator here and not part of a number.
    // The long texts reach past the range at both ends, giving infinity and 0, and the last one
    // has 309 digits and is the largest finite double.
    const Case cases[] = {
        {"0.1", 0.1},
        {"1" + std::string(400, '0'), std::numeric_limits<double>::infinity()},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"0." + std::string(308, '0') + "4", 4e-309},  // subnormal, still exact
        {"179769313486231570" + std::string(291, '0'), 1.7976931348623157e308},
    };
    for (const Case &c : cases) {
        const Expression e(c.text.c_str(), 0, nullptr, 0, nullptr);
        ASSERT_EQ(e.kind, OP_NUMBER) << c.text;
        EXPECT_EQ(e.value, c.expected) << c.text;
    }
}

TEST(Inputs, NullTextAndMissingArraysGiveErrorOrIgnoreNames) {
    EXPECT_EQ(Expression(nullptr, 0, nullptr, 0, nullptr).kind, OP_ERROR);
    EXPECT_EQ(Expression("x", 1, nullptr, 1, nullptr).kind, OP_ERROR);
    double v = 1;
    Variable x{"x", &v};
    Variable *one[] = {&x};
    // A negative count is treated as no names at all, so x is unknown. In the array below, the
    // null entry is passed over and the variable behind it is still found.
    EXPECT_EQ(Expression("x", -1, one, 0, nullptr).kind, OP_ERROR);
    Variable *with_null[] = {nullptr, &x};
    EXPECT_EQ(Expression("x", 2, with_null, 0, nullptr).variable, &x);
}

// ---------------------------------------------------------------------------
// Hostile texts: deep nesting, long chains, arbitrary bytes

int32_t height_of(const Expression &e) {
    int32_t h = 0;
    if (e.left) h = std::max(h, height_of(*e.left));
    if (e.right) h = std::max(h, height_of(*e.right));
    return h + 1;
}

TEST_F(ParserTest, DeepNestingIsBoundedAndNeverCrashes) {
    const std::string open(20000, '('), close(20000, ')');
    EXPECT_EQ(shape(parse(open + "x" + close)), "x");
    // One parenthesis too few on either side makes the whole text an error, however deep the rest
    // nests. Only the balanced text above peels down to x.
    EXPECT_EQ(parse(open + "x" + close.substr(1)).kind, OP_ERROR);
    EXPECT_EQ(parse(open.substr(1) + "x" + close).kind, OP_ERROR);
    EXPECT_EQ(parse(open).kind, OP_ERROR);
    EXPECT_EQ(parse(close).kind, OP_ERROR);

    // Chains longer than the bound; longer ones cost time, not more cover.
    std::string sines, additions, powers;
    const std::string chain_close(2000, ')');
    for (int i = 0; i < 2000; ++i) {
        sines += "sin(";
        additions += "(x+";
        powers += "2^";
    }
    // Four ways to get deep: nested function groups, nested sums, a chain of powers that grows
    // down the left side, and a run of signs. The last two have no parentheses, so a limit on
    // nested groups alone would not hold them.
    const std::string deep[] = {sines + "x" + chain_close, additions + "x" + chain_close,
                                powers + "x", std::string(2000, '-') + "x"};
    for (const std::string &text : deep) {
        Expression e = parse(text);
        // Cut by the parser at the bound, not collapsed into one error leaf.
        EXPECT_NE(e.kind, OP_ERROR) << text.substr(0, 8);
        // The height must be exactly the bound. One level more would make the node constructor
        // turn the top of the tree into a single error leaf, and a lower value would mean that the
        // parser cuts too early.
        EXPECT_EQ(height_of(e), MAX_HEIGHT) << text.substr(0, 8);
        EXPECT_TRUE(e.has_error()) << text.substr(0, 8);
        EXPECT_EQ(e.evaluate(), ERROR_VALUE) << text.substr(0, 8);
    }
}

TEST_F(ParserTest, NestingBelowTheBoundParsesCompletely) {
    std::string text = "x";
    for (int i = 0; i < 200; ++i) text = "(x+" + text + ")";
    const Expression e = parse(text);
    EXPECT_FALSE(e.has_error());
    x_value = 0.5;
    // The text holds x 201 times, once at the start and once for each round: 201 * 0.5 = 100.5. A
    // branch cut off on the way would give an error instead.
    EXPECT_EQ(parse(text).evaluate(), 100.5);
}

TEST_F(ParserTest, ArbitraryBytesGiveATree) {
    std::mt19937 random(20261222);
    // Starts at 1 because the text is passed as a C string and a zero byte would end it early.
    // Values above 127 become negative where char is signed, so the parser's tests on characters
    // must cope with those too.
    std::uniform_int_distribution<int> byte(1, 255);
    const std::string alphabet = "()+-*/^#E,.:;0123456789 \txysinpi";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 40; ++round) {
        std::string text(4096, ' ');
        // Odd rounds use any byte, even ones only the characters of the alphabet. The second kind
        // forms operators, groups, numbers and names often enough to reach deep into the parser,
        // which random bytes seldom do.
        for (char &ch : text)
            ch = round % 2 ? static_cast<char>(byte(random)) : alphabet[pick(random)];
        const Expression e = parse(text);
        EXPECT_LE(height_of(e), MAX_HEIGHT);
        // The parser keeps no state: the same text gives the same tree.
        EXPECT_TRUE(expressions_equal(e, parse(text)));
    }
}

}  // namespace
}  // namespace mensurex
