// Why an expression is invalid, in words. The engine only marks the parts it
// could not parse (OP_ERROR nodes); the tool shows where they are, in the
// tree printed back as text, and names the likely cause where the text
// shows one: a name that is neither a declared variable nor a function, a
// missing operand, unbalanced parentheses.
#include <ostream>
#include <string>
#include <vector>

#include "expr/parser.h"
#include "expr/suggestions.h"
#include "expr/text.h"
#include "tool.h"

namespace mensurex::tool {

namespace {

// Explanations quote the user's text; a hostile one stays readable.
constexpr size_t MAX_QUOTED = 120;
constexpr size_t MAX_CAUSES = 5;

std::string quoted(const std::string &text) { return ascii_shown(text, MAX_QUOTED, Cut::shown_bytes); }

bool holds_error_node(const Expression &node) {
    if (node.kind == OP_ERROR) return true;
    return (node.left && holds_error_node(*node.left)) || (node.right && holds_error_node(*node.right));
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text without blanks, with the column (from 1) of each character kept.
struct Compact {
    std::string text;
    std::vector<size_t> column;
};

Compact compact(const std::string &text) {
    Compact c;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_blank(text[i])) continue;
        c.text += text[i];
        c.column.push_back(i + 1);
    }
    return c;
}

void parenthesis_causes(const Compact &c, std::vector<std::string> &causes) {
    long depth = 0;
    for (size_t i = 0; i < c.text.size(); ++i) {
        if (c.text[i] == '(') {
            ++depth;
        } else if (c.text[i] == ')' && --depth < 0) {
            causes.push_back("unbalanced parentheses: the ')' at column " + std::to_string(c.column[i]) +
                             " closes no '('");
            return;
        }
    }
    if (depth > 0)
        causes.push_back("unbalanced parentheses: " + std::to_string(depth) + " '(' " +
                         (depth == 1 ? "is" : "are") + " never closed");
}

bool needs_operand_before(char c) { return c == '+' || c == '*' || c == '/' || c == '^' || c == ','; }

// What may not stand right after an operator: the end, a ")", or an
// operator that needs an operand before it (a "-" may: it negates).
bool ends_operand(const std::string &t, size_t next) {
    return next >= t.size() || t[next] == ')' || needs_operand_before(t[next]);
}

// The length of the longest name the parser knows at p: a declared
// variable, a function, a built-in keyword, a pi word, the power-of-ten E.
size_t known_name_length(const std::string &t, size_t p, const Names &names) {
    size_t best = static_cast<size_t>(keyword_length(t, static_cast<long>(p)));
    auto consider = [&](const std::string &name) {
        if (name.size() > best && t.compare(p, name.size(), name) == 0) best = name.size();
    };
    for (int32_t i = 0; i < names.variable_count(); ++i) consider(names.variables()[i]->name);
    for (int32_t i = 0; i < names.function_count(); ++i) consider(names.functions()[i]->name);
    for (const char *word : {"pi", "PI", "Pi", "E"}) consider(word);
    return best;
}

// Whether the name of length n at p is a function's: a built-in keyword or a
// --func function, rather than a variable or a pi word.
bool is_function_name(const std::string &t, size_t p, size_t n, const Names &names) {
    if (static_cast<size_t>(keyword_length(t, static_cast<long>(p))) == n) return true;
    for (int32_t i = 0; i < names.function_count(); ++i)
        if (names.functions()[i]->name == t.substr(p, n)) return true;
    return false;
}

// A number, a lower-case e and an exponent (1e5, 1.5e-3): the number as it
// was likely meant, with E; empty when the e at p is not between them.
std::string capital_exponent(const std::string &t, size_t p, size_t end) {
    if (end != p + 1 || t[p] != 'e' || p == 0 || !(is_digit(t[p - 1]) || t[p - 1] == '.')) return "";
    size_t first = p;
    while (first > 0 && (is_digit(t[first - 1]) || t[first - 1] == '.')) --first;
    size_t last = end;
    if (last < t.size() && (t[last] == '-' || t[last] == '+')) ++last;
    const size_t digits = last;
    while (last < t.size() && is_digit(t[last])) ++last;
    if (last == digits) return "";
    return t.substr(first, p - first) + "E" + t.substr(end, last - end);
}

// What an unknown word was likely meant to be: a power of ten, or the
// nearest names the expression may use.
std::string suggestion(const std::string &t, size_t p, size_t end, const Names &names) {
    const std::string exponent = capital_exponent(t, p, end);
    if (!exponent.empty()) return "; a power of ten is written with a capital E: " + exponent;
    std::vector<std::string> candidates = builtin_words();
    for (int32_t i = 0; i < names.variable_count(); ++i) candidates.push_back(names.variables()[i]->name);
    for (int32_t i = 0; i < names.function_count(); ++i) candidates.push_back(names.functions()[i]->name);
    const std::vector<std::string> near = nearest_names(t.substr(p, end - p), candidates);
    return near.empty() ? "" : "; did you mean " + quoted(quoted_alternatives(near)) + "?";
}

void name_causes(const Compact &c, const Names &names, std::vector<std::string> &causes) {
    const std::string &t = c.text;
    size_t p = 0;
    while (p < t.size()) {
        if (!is_letter(t[p])) {
            ++p;
            continue;
        }
        // A word of letters, covered by the names the parser knows.
        size_t end = p;
        while (end < t.size() && is_letter(t[end])) ++end;
        while (p < end) {
            if (t.compare(p, 5, "Error") == 0) {
                causes.push_back("'Error' is how the engine prints a part it could not parse, not a value");
                p += 5;
                continue;
            }
            const size_t known = known_name_length(t, p, names);
            if (known == 0) {
                causes.push_back("'" + quoted(t.substr(p, end - p)) + "' (column " + std::to_string(c.column[p]) +
                                 ") is neither a declared variable nor a function" + suggestion(t, p, end, names));
                p = end;
                break;
            }
            if (is_function_name(t, p, known, names) && ends_operand(t, p + known))
                causes.push_back("the function '" + t.substr(p, known) + "' at column " +
                                 std::to_string(c.column[p]) + " has no argument");
            p += known;
        }
        // Digits right after a name may belong to it (x1); skip them.
        while (p < t.size() && (is_letter(t[p]) || is_digit(t[p]))) ++p;
    }
}

void operand_causes(const Compact &c, std::vector<std::string> &causes) {
    const std::string &t = c.text;
    for (size_t i = 0; i < t.size() && causes.size() < MAX_CAUSES; ++i) {
        const char op = t[i];
        const std::string at = "'" + std::string(1, op) + "' at column " + std::to_string(c.column[i]);
        const bool exponent = op == 'E' && i > 0 && (is_digit(t[i - 1]) || t[i - 1] == '.' || t[i - 1] == ')');
        if (op == '(' && i + 1 < t.size() && t[i + 1] == ')') {
            causes.push_back("empty parentheses at column " + std::to_string(c.column[i]));
            continue;
        }
        if (!needs_operand_before(op) && op != '-' && op != '#' && !exponent) continue;
        if (needs_operand_before(op) && (i == 0 || t[i - 1] == '(' || needs_operand_before(t[i - 1]) ||
                                         t[i - 1] == '-' || t[i - 1] == '#')) {
            causes.push_back("missing operand before the " + at);
        } else if (ends_operand(t, i + 1)) {
            causes.push_back("missing operand after the " + at);
        }
    }
}

void explain_invalid(const std::string &text, const Expression &tree, const Names &names, std::ostream &err) {
    const Compact c = compact(text);
    if (c.text.empty()) {
        err << "  the expression is empty\n";
        return;
    }
    if (holds_error_node(tree)) {
        const std::string printed = tree.to_text();
        if (printed == "Error")
            err << "  no part of it could be parsed\n";
        else
            err << "  read as: " << quoted(printed) << "  (Error marks what could not be parsed)\n";
    } else {
        err << "  it calls a function that is not defined, calls itself, or gets too few arguments\n";
    }
    std::vector<std::string> causes;
    parenthesis_causes(c, causes);
    name_causes(c, names, causes);
    operand_causes(c, causes);
    for (size_t i = 0; i < causes.size() && i < MAX_CAUSES; ++i) err << "  likely cause: " << causes[i] << '\n';
    if (causes.size() > MAX_CAUSES) err << "  and " << causes.size() - MAX_CAUSES << " more\n";
}

}  // namespace

int invalid_expression_status(const std::string &text, const Expression &tree, const Names &names,
                              std::ostream &err) {
    expression_status(true, err);
    explain_invalid(text, tree, names, err);
    return EXIT_INVALID;
}

}  // namespace mensurex::tool
