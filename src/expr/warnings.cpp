#include "expr/warnings.h"

#include <algorithm>
#include <memory>

#include "expr/builtins.h"
#include "expr/parser.h"
#include "expr/text.h"

namespace mensurex {

namespace {

// The pieces of a text as the parser's passes see them, in the text as
// given: a declared variable, a function name (a built-in keyword or a user
// function), a pi word, a number (digits and dots), anything else.
enum class Piece { VARIABLE, FUNCTION, PI, NUMBER, OTHER };

struct Token {
    Piece piece;
    long start;
    long length;
    int32_t kind;  // FUNCTION: the built-in's kind, or OP_CALL
    long end() const { return start + length; }
};

bool is_pi_word(const std::string &t, long p) {
    return t.compare(static_cast<size_t>(p), 2, "pi") == 0 || t.compare(static_cast<size_t>(p), 2, "PI") == 0 ||
           t.compare(static_cast<size_t>(p), 2, "Pi") == 0;
}

// Names are matched as the parser matches them: a variable wins only when
// its name is longer than the function name at the same place.
std::vector<Token> tokens_of(const std::string &t, const Parser &parser) {
    std::vector<Token> tokens;
    const long n = static_cast<long>(t.size());
    long p = 0;
    while (p < n) {
        if (is_blank(t[p])) {
            ++p;
            continue;
        }
        const long v = parser.variable_match_length(t, p);
        const long f = parser.function_match_length(t, p);
        Token token{Piece::OTHER, p, 1, OP_ERROR};
        if (v > f) {
            token = {Piece::VARIABLE, p, v, OP_ERROR};
        } else if (f > 0) {
            const KeywordMatch keyword = keyword_at(t, p);
            token = {Piece::FUNCTION, p, f, keyword.length != 0 ? keyword.kind : OP_CALL};
        } else if (p + 1 < n && is_pi_word(t, p)) {
            token = {Piece::PI, p, 2, OP_ERROR};
        } else if (is_number_char(t[p])) {
            long q = p;
            while (q < n && is_number_char(t[q])) ++q;
            token = {Piece::NUMBER, p, q - p, OP_ERROR};
        }
        tokens.push_back(token);
        p = token.end();
    }
    return tokens;
}

bool is_name(const Token &t) { return t.piece == Piece::VARIABLE || t.piece == Piece::PI || t.piece == Piece::FUNCTION; }
bool is_operand_name(const Token &t) { return t.piece == Piece::VARIABLE || t.piece == Piece::PI; }
bool glued(const Token &a, const Token &b) { return a.end() == b.start; }

std::string text_of(const std::string &t, const Token &token) {
    return t.substr(static_cast<size_t>(token.start), static_cast<size_t>(token.length));
}

// Whether the pair is split in a way its writer likely did not mean. A
// number before a name (2x, 2pi) and a function before its operand (sinx,
// ln x) are the language's own juxtapositions and are not.
bool misleading_pair(const std::string &t, const Token &a, const Token &b) {
    if (b.piece == Piece::NUMBER) return a.piece != Piece::NUMBER && a.piece != Piece::OTHER;
    if (a.piece == Piece::NUMBER) return is_name(b) && t[static_cast<size_t>(a.end() - 1)] == '.';
    return is_operand_name(a) && is_name(b);
}

// How a run of glued pieces is read: products joined by "*", a function
// applied to the rest ("..." for what follows the run).
std::string reading_of(const std::string &t, const std::vector<Token> &tokens, size_t first, size_t last) {
    std::string reading;
    size_t open = 0;
    for (size_t i = first; i <= last; ++i) {
        const Token &token = tokens[i];
        std::string piece = text_of(t, token);
        if (token.piece == Piece::NUMBER && piece.size() > 1 && piece.back() == '.') piece.pop_back();
        if (i > first && tokens[i - 1].piece != Piece::FUNCTION) reading += '*';
        reading += piece;
        if (token.piece == Piece::FUNCTION) {
            reading += '(';
            ++open;
        }
    }
    if (open != 0) reading += tokens[last].piece == Piece::FUNCTION ? "..." : "*...";
    reading.append(open, ')');
    return reading;
}

std::string glued_advice(const std::string &t, const std::vector<Token> &tokens, size_t first, size_t last) {
    const Token &a = tokens[first];
    const Token &b = tokens[first + 1];
    const std::string whole = t.substr(static_cast<size_t>(a.start), static_cast<size_t>(tokens[last].end() - a.start));
    if (a.piece == Piece::FUNCTION && b.piece == Piece::NUMBER) {
        if (a.kind == OP_LOG)
            return "there is no " + whole + ": log and ln are the natural logarithm, and the base-10 logarithm "
                   "of x is log(x)/log(10)";
        if (a.kind == OP_ATAN) return "the two-argument arc tangent is written atan(y, x)";
        return "there is no function " + whole + "; if the product was meant, write it inside: " +
               text_of(t, a) + "(" + text_of(t, b) + "*...)";
    }
    if (a.piece == Piece::NUMBER) return "write the product with '*', or the digits after the point";
    if (b.piece == Piece::NUMBER)
        return "for a power write " + text_of(t, a) + "^" + text_of(t, b) + "; no variable " + whole +
               " is declared";
    return "write the product with '*' if it is meant; no variable " + whole + " is declared";
}

void glued_warnings(const std::string &t, const std::vector<Token> &tokens, std::vector<ExpressionWarning> &out) {
    size_t i = 0;
    while (i + 1 < tokens.size()) {
        const Token &a = tokens[i];
        // A number, the variable e, and an exponent: 1e3, 1.5e-3.
        if (a.piece == Piece::NUMBER && i + 2 < tokens.size() && glued(a, tokens[i + 1]) &&
            tokens[i + 1].piece == Piece::VARIABLE && text_of(t, tokens[i + 1]) == "e" &&
            glued(tokens[i + 1], tokens[i + 2])) {
            size_t exponent = i + 2;
            const char sign = t[static_cast<size_t>(tokens[exponent].start)];
            if (tokens[exponent].piece == Piece::OTHER && (sign == '-' || sign == '+') &&
                exponent + 1 < tokens.size() && glued(tokens[exponent], tokens[exponent + 1]))
                ++exponent;
            if (tokens[exponent].piece == Piece::NUMBER) {
                const long end = tokens[exponent].end();
                const std::string part = t.substr(static_cast<size_t>(a.start), static_cast<size_t>(end - a.start));
                std::string upper = part;
                upper[static_cast<size_t>(tokens[i + 1].start - a.start)] = 'E';
                out.push_back({WarningKind::LOWER_CASE_EXPONENT, a.start + 1, part,
                               "is read as " + text_of(t, a) + "*e" + (exponent == i + 3 ? std::string(1, sign) : "*") +
                                   text_of(t, tokens[exponent]) + ", with e the variable",
                               "a power of ten is written with a capital E: " + upper});
                i = exponent + 1;
                continue;
            }
        }
        if (!glued(a, tokens[i + 1]) || !misleading_pair(t, a, tokens[i + 1])) {
            ++i;
            continue;
        }
        // The whole run of names and numbers the pair is part of.
        size_t last = i + 1;
        while (last + 1 < tokens.size() && glued(tokens[last], tokens[last + 1]) &&
               tokens[last + 1].piece != Piece::OTHER)
            ++last;
        const long end = tokens[last].end();
        out.push_back({WarningKind::GLUED_NAME, a.start + 1,
                       t.substr(static_cast<size_t>(a.start), static_cast<size_t>(end - a.start)),
                       "is read as " + reading_of(t, tokens, i, last), glued_advice(t, tokens, i, last)});
        i = last + 1;
    }
}

// A comma makes a list. Only atan (two items: atan(y, x)) and user
// functions take one as their argument group; anywhere else only its last
// item counts.
void list_warnings(const std::string &t, const std::vector<Token> &tokens, std::vector<ExpressionWarning> &out) {
    // A group right after a glued name (atan2(y, x)) has had its warning.
    // The glued parts come in the order of the text, as the groups do.
    std::vector<long> glued_ends;
    for (const ExpressionWarning &w : out)
        if (w.kind == WarningKind::GLUED_NAME) glued_ends.push_back(w.column - 1 + static_cast<long>(w.part.size()));
    size_t next_glued = 0;
    struct Group {
        long open;
        bool takes_list;
        bool warned;
    };
    std::vector<Group> groups;
    const Token *previous = nullptr;  // the last token before the character
    long first_top_comma = -1, last_top_comma = -1;
    size_t next = 0;
    for (long p = 0; p < static_cast<long>(t.size()); ++p) {
        while (next < tokens.size() && tokens[next].end() <= p) previous = &tokens[next++];
        const char c = t[static_cast<size_t>(p)];
        while (next_glued < glued_ends.size() && glued_ends[next_glued] < p) ++next_glued;
        if (c == '(') {
            const bool call = (previous != nullptr && previous->piece == Piece::FUNCTION &&
                               (previous->kind == OP_ATAN || previous->kind == OP_CALL)) ||
                              (next_glued < glued_ends.size() && glued_ends[next_glued] == p);
            groups.push_back({p, call, false});
        } else if (c == ')') {
            if (!groups.empty()) groups.pop_back();
        } else if (c == ',') {
            if (groups.empty()) {
                if (first_top_comma < 0) first_top_comma = p;
                last_top_comma = p;
            } else if (!groups.back().takes_list && !groups.back().warned) {
                groups.back().warned = true;
                const long open = groups.back().open;
                const long close = matching_close(t, open);
                const std::string part = t.substr(static_cast<size_t>(open), close < 0 ? std::string::npos
                                                                                      : static_cast<size_t>(close - open + 1));
                out.push_back({WarningKind::LIST, p + 1, part,
                               "is a list in parentheses that are not the arguments of atan or a function: "
                               "only its last item counts",
                               "a decimal fraction is written with a point (2.5)"});
            }
        }
    }
    if (first_top_comma >= 0) {
        std::string last_item = t.substr(static_cast<size_t>(last_top_comma + 1));
        const size_t first = last_item.find_first_not_of(" \t\n");
        last_item = first == std::string::npos ? std::string() : last_item.substr(first);
        out.push_back({WarningKind::LIST, first_top_comma + 1, t,
                       "is a list: the ',' separates items, and the value is the last one, " + last_item,
                       "a decimal fraction is written with a point (2.5); only atan(y, x) and functions of "
                       "several parameters take two values"});
    }
}

// The always-error search evaluates parts of the tree; this bounds the
// steps it may spend on one text (a long sum of terms with constants would
// otherwise cost the square of its length).
constexpr long EVALUATION_BUDGET = 4000000;
// The values the variables take in turn: each variable starts at its own
// place in the list, so that x-y is not always 0.
constexpr double SAMPLES[] = {0.0, 1.0, -1.0, 0.5, -2.5, 10.0, 1000.0, 3.7};
constexpr size_t SAMPLE_COUNT = sizeof SAMPLES / sizeof SAMPLES[0];

class ErrorSearch {
public:
    ErrorSearch(std::vector<double> &values, const std::string &compact, const std::vector<long> &columns,
                std::vector<ExpressionWarning> &out)
        : values_(values), compact_(compact), columns_(columns), out_(out) {}

    struct Facts {
        bool constant;   // reads no variable, calls no function
        bool has_call;
        bool always_error;
    };

    Facts visit(Expression &node) {
        if (node.kind == OP_NUMBER) return {true, false, is_error_value(node.value)};
        if (node.kind == OP_VARIABLE) return {false, false, false};
        Facts facts{true, node.kind == OP_CALL, false};
        bool constant_operand = false, error_operand = false;
        for (Expression *child : {node.left.get(), node.right.get()}) {
            if (child == nullptr) continue;
            const Facts f = visit(*child);
            facts.constant = facts.constant && f.constant;
            facts.has_call = facts.has_call || f.has_call;
            // A list is an operand only as the argument of atan: atan(0, 0).
            constant_operand = constant_operand || (f.constant && (child->kind != OP_LIST || node.kind == OP_ATAN));
            error_operand = error_operand || f.always_error;
        }
        if (node.kind == OP_CALL) facts.constant = false;
        if (facts.has_call) return facts;
        if (error_operand) {
            facts.always_error = true;  // reported where it arises
            return facts;
        }
        if (!constant_operand || node.kind == OP_LIST || !always_error(node)) return facts;
        facts.always_error = true;
        report(node);
        return facts;
    }

private:
    bool always_error(Expression &node) {
        budget_ -= static_cast<long>(node.code_length) * static_cast<long>(SAMPLE_COUNT);
        if (budget_ < 0) return false;
        for (size_t k = 0; k < SAMPLE_COUNT; ++k) {
            for (size_t i = 0; i < values_.size(); ++i) values_[i] = SAMPLES[(k + i) % SAMPLE_COUNT];
            if (!is_error_value(node.evaluate())) return false;
        }
        return true;
    }

    // Printed texts have blanks ("0 , 0"); the text is searched without.
    static std::string without_blanks(std::string text) {
        remove_blanks(text);
        return text;
    }

    // The parts reported are disjoint and met from left to right (each is
    // reported after its operands, none of which is), so each is searched
    // for after the one before: a part written twice is found twice.
    long column_of(const std::string &printed) const {
        const std::string wanted = without_blanks(printed);
        const size_t at = wanted.empty() ? std::string::npos : compact_.find(wanted, search_from_);
        return at == std::string::npos ? 0 : columns_[at];
    }

    // Where a function written with its keyword starts: the operand's text,
    // after the keyword and any "(" (sqrt(-1) prints as "sqrt -1").
    long named_column(const Expression &node) const {
        const Builtin *row = builtin(node.kind);
        if (row == nullptr || row->form != Form::NAMED || !node.right) return 0;
        const std::string operand = without_blanks(node.right->to_text());
        for (size_t at = compact_.find(operand, search_from_); at != std::string::npos;
             at = compact_.find(operand, at + 1)) {
            size_t before = at;
            while (before > 0 && compact_[before - 1] == '(') --before;
            for (const char *word : row->keywords) {
                const size_t length = word != nullptr ? std::char_traits<char>::length(word) : 0;
                if (length != 0 && before >= length && compact_.compare(before - length, length, word) == 0)
                    return columns_[before - length];
            }
        }
        return 0;
    }

    static std::string advice_for(int32_t kind) {
        switch (kind) {
        case OP_DIV:
            return "a division by 0, or by a number closer to 0 than 1.5e-154, has no value";
        case OP_LOG:
            return "log and ln take only numbers above 0";
        case OP_SQRT:
            return "sqrt takes no negative number";
        case OP_ASIN:
        case OP_ACOS:
            return "asin and acos take numbers from -1 to 1";
        case OP_TENPOW:
            return "the exponent after E is at most 308";
        case OP_ROOT:
            return "an even root of a negative number has no value, nor a root of degree 0";
        case OP_POW:
            return "a negative number has no fractional power, and a power beyond about 1e308 has no value";
        case OP_EXP:
            return "exp takes numbers up to 1024";
        case OP_SIN:
        case OP_COS:
        case OP_TAN:
            return "sin, cos and tan take numbers up to about 4.5e14 in magnitude";
        case OP_ATAN:
            return "atan(0, 0) has no value";
        default:
            return "the operation has no value for these operands";
        }
    }

    void report(const Expression &node) {
        const std::string printed = node.to_text();
        long column = column_of(printed);
        if (column == 0) column = named_column(node);
        // Printing may set parentheses the text did not have: then the
        // constant operand shows where the part is.
        for (const Expression *child : {node.left.get(), node.right.get()})
            if (column == 0 && child != nullptr) column = column_of(child->to_text());
        if (column > 0) {
            // The next part starts after this one's first character.
            const auto next = std::upper_bound(columns_.begin(), columns_.end(), column);
            search_from_ = static_cast<size_t>(next - columns_.begin());
        }
        out_.push_back({WarningKind::ALWAYS_ERROR, column, printed,
                        "always gives the error value 1.7976931348623157e+308 (no value), whatever the "
                        "variables hold",
                        advice_for(node.kind)});
    }

    std::vector<double> &values_;
    const std::string &compact_;
    const std::vector<long> &columns_;
    std::vector<ExpressionWarning> &out_;
    long budget_ = EVALUATION_BUDGET;
    size_t search_from_ = 0;  // in compact_
};

// The tree of text as the parser builds it, over records of the same names
// bound to doubles of the query's own, so that the caller's doubles stay
// untouched when parts of it are evaluated.
struct OwnTree {
    std::vector<double> values;
    std::vector<std::unique_ptr<Variable>> records;
    std::unique_ptr<Expression> tree;

    OwnTree(const std::string &text, int32_t variable_count, Variable *const *variables, int32_t function_count,
            UserFunction *const *functions) {
        std::vector<Variable *> own;
        for (int32_t i = 0; variables != nullptr && i < variable_count; ++i) {
            if (variables[i] == nullptr) {
                own.push_back(nullptr);
                continue;
            }
            records.push_back(std::make_unique<Variable>(variables[i]->name.c_str(), nullptr));
            own.push_back(records.back().get());
        }
        values.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) records[i]->value = &values[i];
        tree = std::make_unique<Expression>(text.c_str(), static_cast<int32_t>(own.size()), own.data(),
                                            function_count, functions);
    }
};

void always_error_warnings(const std::string &text, OwnTree &own, std::vector<ExpressionWarning> &out) {
    std::string compact;
    std::vector<long> columns;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_blank(text[i])) continue;
        compact += text[i];
        columns.push_back(static_cast<long>(i) + 1);
    }
    ErrorSearch(own.values, compact, columns, out).visit(*own.tree);
}

}  // namespace

std::vector<ExpressionWarning> expression_warnings(const std::string &text, int32_t variable_count,
                                                   Variable *const *variables, int32_t function_count,
                                                   UserFunction *const *functions) {
    std::vector<ExpressionWarning> warnings;
    // A text that cannot be parsed is explained otherwise: warnings are
    // about what a valid text means.
    OwnTree own(text, variable_count, variables, function_count, functions);
    if (own.tree->has_error()) return warnings;
    const Parser parser(variable_count, variables, function_count, functions);
    const std::vector<Token> tokens = tokens_of(text, parser);
    glued_warnings(text, tokens, warnings);
    list_warnings(text, tokens, warnings);
    always_error_warnings(text, own, warnings);
    std::stable_sort(warnings.begin(), warnings.end(), [](const ExpressionWarning &a, const ExpressionWarning &b) {
        return a.column < b.column;
    });
    if (warnings.size() > MAX_WARNINGS) warnings.resize(MAX_WARNINGS);
    return warnings;
}

namespace {

// Warnings go to terminals and logs: a part is cut to a readable length and
// bytes that are not printable ASCII are shown as \xNN.
constexpr size_t MAX_PART = 60;
constexpr size_t MAX_SENTENCE = 240;

}  // namespace

std::string warning_line(const ExpressionWarning &warning) {
    std::string line;
    if (warning.column > 0) line = "column " + std::to_string(warning.column) + ": ";
    line += "'" + ascii_shown(warning.part, MAX_PART) + "' " + ascii_shown(warning.reading, MAX_SENTENCE);
    if (!warning.advice.empty()) line += "; " + ascii_shown(warning.advice, MAX_SENTENCE);
    return line;
}

}  // namespace mensurex
