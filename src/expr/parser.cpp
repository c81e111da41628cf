#include "expr/parser.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "expr/text.h"

namespace mensurex {

namespace {

constexpr double PI_VALUE = 3.141592653589793;

// text_at for the parser's constant words, without building a std::string.
bool word_at(const std::string &t, long p, std::string_view word) {
    const long length = static_cast<long>(t.size());
    if (p < 0 || p >= length) return false;
    if (static_cast<long>(word.size()) > length - p) return false;
    // The words are a few characters long: comparing in place beats a call.
    for (size_t i = 0; i < word.size(); ++i)
        if (t[static_cast<size_t>(p) + i] != word[i]) return false;
    return true;
}

bool pi_at(const std::string &t, long p) {
    if (p < 0 || p >= static_cast<long>(t.size()) || (t[p] != 'p' && t[p] != 'P')) return false;
    return word_at(t, p, "pi") || word_at(t, p, "PI") || word_at(t, p, "Pi");
}

}  // namespace

bool is_constant_name(const std::string &t) { return t == "pi" || t == "PI" || t == "Pi"; }

namespace {

// The matching ")" of every "(" (-1 when it has none and for other
// characters), found in one sweep. A forward scan from a "(" ends at the
// first ")" that brings the depth back to zero, which is the ")" that pops
// that "(" off a stack; so this gives matching_close for every position at
// once.
std::vector<long> closing_positions(const std::string &t) {
    std::vector<long> close(t.size(), -1);
    std::vector<long> open;
    for (long i = 0; i < static_cast<long>(t.size()); ++i) {
        if (t[i] == '(') {
            open.push_back(i);
        } else if (t[i] == ')' && !open.empty()) {
            close[open.back()] = i;
            open.pop_back();
        }
    }
    return close;
}

// For every position, the first "(" at or after it (-1 when none).
std::vector<long> next_open_positions(const std::string &t) {
    std::vector<long> next(t.size() + 1, -1);
    for (long i = static_cast<long>(t.size()) - 1; i >= 0; --i)
        next[i] = t[i] == '(' ? i : next[i + 1];
    return next;
}

// The piece t[first..last] (inclusive) of a text. Trimming only ever
// shortens it at its ends.
struct Window {
    long first;
    long last;
    bool empty() const { return first > last; }
};

// trim_text on windows of one text. A "(" encloses a window when the forward
// scan from it first returns to depth 0 at the window's last character; that
// scan is the same in the window as in the whole text, so once a pair has
// been peeled the closing positions of the whole text, found in one sweep,
// answer every later round in constant time: peeling 20,000 pairs stays
// linear. Before that, one bounded scan answers, which for the usual piece
// ("(2)*(x)") stops after a few characters.
class Trimmer {
public:
    explicit Trimmer(const std::string &t) : t_(t) {}

    void trim(Window &w) {
        if (w.empty()) return;
        for (;;) {
            bool removed = false;
            if (encloses(w)) {
                ++w.first;
                --w.last;
                removed = true;
            }
            if (w.empty()) return;
            while (!w.empty() && t_[w.first] == ' ') {
                ++w.first;
                removed = true;
            }
            if (w.empty()) return;
            while (t_[w.last] == ' ') {
                --w.last;
                removed = true;
            }
            if (!removed) return;
        }
    }

private:
    bool encloses(const Window &w) {
        if (t_[w.first] != '(' || t_[w.last] != ')' || w.last <= w.first) return false;
        if (!close_.empty()) return close_[w.first] == w.last;
        long depth = 1;
        long i = w.first + 1;
        for (; i <= w.last; ++i) {
            if (t_[i] == '(') {
                ++depth;
            } else if (t_[i] == ')' && --depth == 0) {
                break;
            }
        }
        const bool peel = i == w.last;
        if (peel) close_ = closing_positions(t_);
        return peel;
    }

    const std::string &t_;
    std::vector<long> close_;
};

bool window_is(const std::string &t, const Window &w, std::string_view word) {
    return !w.empty() && static_cast<size_t>(w.last - w.first + 1) == word.size() &&
           std::string_view(t).substr(static_cast<size_t>(w.first), word.size()) == word;
}

bool is_marker(char c) { return c == ':' || c == ';'; }

// Frees a piece's working text before its children are parsed, so that deep
// nesting does not keep one copy of the text alive per level.
void release(std::string &t) { std::string().swap(t); }

// Trimming, and dropping the leading markers, of a piece about to be parsed.
// False when nothing parsable is left (an empty text or "Error").
bool prepare_piece(std::string &t) {
    Trimmer trimmer(t);
    Window w{0, static_cast<long>(t.size()) - 1};
    trimmer.trim(w);
    if (w.empty() || window_is(t, w, "Error")) return false;
    while (is_marker(t[w.first])) {
        ++w.first;
        trimmer.trim(w);
        if (w.empty() || window_is(t, w, "Error")) return false;
    }
    t = t.substr(static_cast<size_t>(w.first), static_cast<size_t>(w.last - w.first + 1));
    return true;
}

}  // namespace

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

bool is_number_text(const std::string &t) {
    return std::all_of(t.begin(), t.end(), is_number_char);
}

long matching_close(const std::string &t, long p) {
    const long length = static_cast<long>(t.size());
    if (p < 0 || p >= length - 1) return -1;
    long depth = 1;
    for (long i = p + 1; i < length; ++i) {
        if (t[i] == '(') {
            ++depth;
        } else if (t[i] == ')') {
            if (--depth == 0) return i;
        }
    }
    return -1;
}

long matching_open(const std::string &t, long p) {
    if (p < 1 || p > static_cast<long>(t.size())) return -1;
    long depth = 1;
    for (long i = p - 1; i >= 0; --i) {
        if (t[i] == ')') {
            ++depth;
        } else if (t[i] == '(') {
            if (--depth == 0) return i;
        }
    }
    return -1;
}

char operator_char(int32_t kind) {
    const Builtin *row = builtin(kind);
    return row && (row->form == Form::LIST || row->form == Form::INFIX) ? row->symbol : 0;
}

OperatorMatch find_first_operator(const std::string &t, std::initializer_list<int32_t> kinds) {
    // Every kind's search takes the same path (from the right, jumping from
    // each ")" to its "("), so one scan finds what a search per kind would.
    constexpr size_t MAX_KINDS = 8;
    char ops[MAX_KINDS] = {};
    long found[MAX_KINDS];
    const size_t count = std::min(kinds.size(), MAX_KINDS);
    size_t missing = 0;
    for (size_t k = 0; k < count; ++k) {
        ops[k] = operator_char(kinds.begin()[k]);
        found[k] = -1;
        if (ops[k] != 0) ++missing;
    }
    long i = static_cast<long>(t.size()) - 1;
    while (i >= 0 && missing != 0 && (count == 0 || found[0] < 0)) {
        const char c = t[i];
        if (c == ')') {
            const long open = matching_open(t, i);
            if (open < 0) break;
            i = open - 1;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            // A "-" after anything but a closed operand is a sign, not a
            // subtraction (x*-2, or a leading minus).
            if (found[k] < 0 && c == ops[k] &&
                (kinds.begin()[k] != OP_SUB || (i > 0 && t[i - 1] == ')'))) {
                found[k] = i;
                --missing;
            }
        }
        --i;
    }
    for (size_t k = 0; k < count; ++k)
        if (found[k] >= 0) return {kinds.begin()[k], found[k]};
    return {OP_ERROR, -1};
}

namespace {

bool is_comparison_char(char c) { return c == '<' || c == '>' || c == '=' || c == '!'; }

// The comparison written with these characters, or OP_ERROR.
int32_t comparison_kind(const std::string &t, long start, long length) {
    for (int32_t kind = 0; kind < builtin_count(); ++kind) {
        const Builtin &row = *builtin(kind);
        if (row.form == Form::RELATION && word_at(t, start, row.keywords[0]) &&
            static_cast<long>(std::char_traits<char>::length(row.keywords[0])) == length)
            return kind;
    }
    return OP_ERROR;
}

}  // namespace

OperatorMatch find_list_or_comparison(const std::string &t, bool comparisons) {
    // One scan from the right, as find_first_operator makes: a list is
    // looser than everything, so the first "," found decides; otherwise the
    // rightmost comparison does.
    const long size = static_cast<long>(t.size());
    OperatorMatch comparison{OP_ERROR, -1};
    bool comparison_seen = !comparisons;
    for (long i = size - 1; i >= 0; --i) {
        const char c = t[i];
        if (c == ')') {
            const long open = matching_open(t, i);
            if (open < 0) break;
            i = open;
            continue;
        }
        if (c == ',') return {OP_LIST, i};
        if (comparison_seen || !is_comparison_char(c)) continue;
        comparison_seen = true;
        const long start = (c == '=' && i > 0 && is_comparison_char(t[i - 1])) ? i - 1 : i;
        const int32_t kind = comparison_kind(t, start, i - start + 1);
        if (kind != OP_ERROR && !(i + 1 < size && t[i + 1] == '#')) comparison = {kind, start};
        i = start;
    }
    return comparison;
}

long find_operator(const std::string &t, int32_t kind) { return find_first_operator(t, {kind}).position; }

void trim_text(std::string &t) {
    if (t.empty()) return;
    Window w{0, static_cast<long>(t.size()) - 1};
    Trimmer(t).trim(w);
    if (w.empty()) {
        t.clear();
    } else {
        t = t.substr(static_cast<size_t>(w.first), static_cast<size_t>(w.last - w.first + 1));
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void remove_blanks(std::string &t) { t.erase(std::remove_if(t.begin(), t.end(), is_blank), t.end()); }

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the keyword that ends at `end` (letters, then the digits some
// keywords end in) would be read as another keyword once the blanks up to
// `next` go: log 10 as log10, log10 10 as log of 1010.
bool joins_into_other_keyword(const std::string &t, long end, long next) {
    long start = end;
    while (start > 0 && is_digit(t[start - 1])) --start;
    while (start > 0 && is_letter(t[start - 1])) --start;
    const long length = end - start;
    if (length == 0 || keyword_at(t, start).length != length) return false;
    // The keywords are short: a few characters after the blanks decide.
    const std::string joined = t.substr(static_cast<size_t>(start), static_cast<size_t>(length)) +
                               t.substr(static_cast<size_t>(next), 8);
    return keyword_at(joined, 0).length != length;
}

}  // namespace

void remove_blanks_between_names(std::string &t) {
    // Most pieces below the top have had their blanks removed already.
    if (std::none_of(t.begin(), t.end(), is_blank)) return;
    const long n = static_cast<long>(t.size());
    std::string out;
    out.reserve(t.size());
    long p = 0;
    while (p < n) {
        if (!is_blank(t[p])) {
            out.push_back(t[p++]);
            continue;
        }
        long next = p;
        while (next < n && is_blank(t[next])) ++next;
        if (p > 0 && next < n && (is_letter(t[p - 1]) || is_digit(t[p - 1])) && joins_into_other_keyword(t, p, next))
            out.push_back(':');
        p = next;
    }
    t.swap(out);
}

void insert_implicit_multiplication(std::string &t) {
    std::string out;
    size_t copied = 0;
    for (size_t i = t.find(")("); i != std::string::npos; i = t.find(")(", i + 1)) {
        out.append(t, copied, i + 1 - copied);
        out.push_back('*');
        copied = i + 1;
    }
    if (copied == 0) return;
    out.append(t, copied, std::string::npos);
    t.swap(out);
}

long keyword_length(const std::string &t, long p) { return keyword_at(t, p).length; }

Parser::Parser(int32_t variable_count, Variable *const *variables, int32_t function_count,
               UserFunction *const *functions)
    : variable_count_(variables != nullptr && variable_count > 0 ? variable_count : 0),
      variables_(variables),
      function_count_(functions != nullptr && function_count > 0 ? function_count : 0),
      functions_(functions) {
    for (int32_t i = 0; i < variable_count_; ++i)
        if (variables_[i] != nullptr && !variables_[i]->name.empty())
            variable_starts_.set(static_cast<unsigned char>(variables_[i]->name[0]));
    for (int32_t i = 0; i < function_count_; ++i)
        if (functions_[i] != nullptr && !functions_[i]->name.empty())
            function_starts_.set(static_cast<unsigned char>(functions_[i]->name[0]));
}

long Parser::variable_match_length(const std::string &t, long p) const {
    if (p < 0 || p >= static_cast<long>(t.size())) return 0;
    if (!variable_starts_.test(static_cast<unsigned char>(t[p]))) return 0;
    long longest = 0;
    for (int32_t i = 0; i < variable_count_; ++i) {
        const Variable *v = variables_[i];
        if (v == nullptr) continue;
        const long length = static_cast<long>(v->name.size());
        if (length > longest && v->name[0] == t[p] && text_at(t, p, v->name)) longest = length;
    }
    return longest;
}

UserFunction *Parser::function_at(const std::string &t, long p) const {
    UserFunction *best = nullptr;
    size_t longest = 0;
    if (p < 0 || p >= static_cast<long>(t.size())) return nullptr;
    if (!function_starts_.test(static_cast<unsigned char>(t[p]))) return nullptr;
    for (int32_t i = 0; i < function_count_; ++i) {
        UserFunction *f = functions_[i];
        if (f == nullptr) continue;
        if (f->name.size() > longest && f->name[0] == t[p] && text_at(t, p, f->name)) {
            best = f;
            longest = f->name.size();
        }
    }
    return best;
}

KeywordMatch Parser::builtin_at(const std::string &t, long p) const {
    const KeywordMatch keyword = keyword_at(t, p);
    if (keyword.length == 0 || !builtin(keyword.kind)->yields_to_variable) return keyword;
    // log10 is left out of the reading as before: its old reading, log of
    // 10 times the operand, is the misreading it replaces.
    if ((as_before_ && keyword.kind != OP_LOG10) || variable_match_length(t, p) >= keyword.length)
        return {OP_ERROR, 0};
    return keyword;
}

bool Parser::has_newer_syntax(const std::string &t) const {
    for (long p = 0; p < static_cast<long>(t.size()); ++p) {
        if (is_comparison_char(t[p])) return true;
        const KeywordMatch keyword = builtin_at(t, p);
        if (keyword.length != 0 && keyword.kind != OP_LOG10 && builtin(keyword.kind)->yields_to_variable)
            return true;
    }
    return false;
}

bool Parser::parse_as_before(Expression &node, const std::string &t, int32_t level) const {
    // Asked of the whole text only: a text was valid before exactly when its
    // reading as before has no error, and asking again at every level would
    // cost a parse per level.
    if (as_before_ || level != 1 || t.find('#') == std::string::npos || !has_newer_syntax(t)) return false;
    Parser before(*this);
    before.as_before_ = true;
    Expression old;
    before.parse(old, t, level);
    if (old.has_error()) return false;
    node = std::move(old);
    return true;
}

long Parser::function_match_length(const std::string &t, long p) const {
    const long keyword = builtin_at(t, p).length;
    if (keyword != 0) return keyword;
    const UserFunction *f = function_at(t, p);
    return f != nullptr ? static_cast<long>(f->name.size()) : 0;
}

// Each pass below scans the text it was given and collects its insertions
// in an Insertions record, which builds the rewritten text in one sweep. A
// pass only inserts at or behind its scan position (or closes a group it has
// copied whole), and only looks forward from there, so the part still to be
// scanned is always the unchanged rest of the input: the result is the same
// text that inserting into the working text one character at a time would
// give, for linear cost. A pass jumps over each group it finds, so scanning
// for the group's end costs nothing extra.

namespace {

// Characters inserted into a text at increasing positions of the original.
// The original is copied in runs between insertions, and not at all when
// nothing is inserted.
class Insertions {
public:
    explicit Insertions(std::string &t) : t_(t) {}
    Insertions(const Insertions &) = delete;
    Insertions &operator=(const Insertions &) = delete;

    // Inserts c before the character at position p of the original.
    void insert(long p, char c) {
        if (out_.empty()) out_.reserve(t_.size() + t_.size() / 2 + 2);
        out_.append(t_, static_cast<size_t>(copied_), static_cast<size_t>(p - copied_));
        out_.push_back(c);
        copied_ = p;
        changed_ = true;
    }
    // Replaces the text by the rewritten one.
    void finish() {
        if (!changed_) return;
        out_.append(t_, static_cast<size_t>(copied_), std::string::npos);
        t_.swap(out_);
    }

private:
    std::string &t_;
    std::string out_;
    long copied_ = 0;
    bool changed_ = false;
};

// Moves p from a "(" to just past its ")". A "(" without one stops the
// pass that meets it, leaving the rest of the text as it stands: false then.
bool skip_group(const std::string &t, long &p) {
    const long end = matching_close(t, p);
    if (end < 0) return false;
    p = end + 1;
    return true;
}

// The walk of the passes that leave parenthesised groups alone: each group
// is stepped over whole, and `step(edit, p)` is called at every other
// position, which it moves on; it returns false to end the walk. The walk
// also ends at a "(" that has no match. The insertions are made at the end.
template <typename Step>
void edit_outside_groups(std::string &t, Step step) {
    const long n = static_cast<long>(t.size());
    Insertions edit(t);
    long p = 0;
    while (p < n) {
        if (t[p] == '(') {
            if (!skip_group(t, p)) break;
            continue;
        }
        if (!step(edit, p)) break;
    }
    edit.finish();
}

}  // namespace

void Parser::mark_functions(std::string &t) const {
    const long n = static_cast<long>(t.size());
    edit_outside_groups(t, [&](Insertions &edit, long &p) {
        const long f = function_match_length(t, p);
        // A variable with a longer name wins; the scan still steps into it
        // one character at a time.
        if (f == 0 || f < variable_match_length(t, p)) {
            ++p;
            return true;
        }
        long q = p + f;
        while (q < n && t[q] == ' ') ++q;
        if (q < n && t[q] == '(') {
            const long end = matching_close(t, q);
            if (end < 0) return false;
            edit.insert(q, ';');
            p = end + 1;
        } else if (q < n && is_marker(t[q])) {
            // Already marked. A newer keyword is passed whole: inside log10:,
            // a function named g would otherwise take the 10 as its operand.
            const KeywordMatch keyword = builtin_at(t, p);
            p += keyword.length == f && builtin(keyword.kind)->yields_to_variable ? f : 1;
        } else {
            edit.insert(q, ':');
            p = q;
        }
        return true;
    });
}

void Parser::wrap_numbers(std::string &t) const {
    const long n = static_cast<long>(t.size());
    Insertions edit(t);
    bool in_number = false;
    long number_start = 0;
    long p = 0;
    while (p < n) {
        const char c = t[p];
        if (in_number && !is_number_char(c)) {
            edit.insert(number_start, '(');
            edit.insert(p, ')');
            in_number = false;
            continue;  // the same character is examined again
        }
        const long name = std::max(variable_match_length(t, p), function_match_length(t, p));
        if (name != 0) {
            p += name;
            continue;
        }
        if (c == '(') {
            // Reached only outside a number, which a "(" always ends.
            if (!skip_group(t, p)) break;
            continue;
        }
        if (!in_number && is_number_char(c)) {
            in_number = true;
            number_start = p;
        }
        ++p;
    }
    if (in_number) {
        edit.insert(number_start, '(');
        edit.insert(n, ')');
    }
    edit.finish();
}

void Parser::wrap_names(std::string &t) const {
    edit_outside_groups(t, [&](Insertions &edit, long &p) {
        const long v = variable_match_length(t, p);
        const long f = function_match_length(t, p);
        long enclosed = 0;
        if (v > f) {
            enclosed = v;
        } else if (pi_at(t, p)) {
            enclosed = 2;
        }
        if (enclosed != 0) {
            edit.insert(p, '(');
            edit.insert(p + enclosed, ')');
            p += enclosed;
        } else {
            p += f != 0 ? f : 1;
        }
        return true;
    });
}

void Parser::wrap_applications(std::string &t) const {
    const long n = static_cast<long>(t.size());
    // A failed search for an argument group continues at the next
    // character, so searches may start many times over the same stretch:
    // the positions of groups are found once, when the first name is met.
    std::vector<long> close;
    std::vector<long> next_open;
    Insertions edit(t);
    long j = 0;
    while (j < n) {
        if (t[j] == '(') {
            const long end = close.empty() ? matching_close(t, j) : close[j];
            if (end < 0) break;
            j = end + 1;
            continue;
        }
        const long f = function_match_length(t, j);
        if (f == 0) {
            ++j;
            continue;
        }
        if (close.empty()) {
            close = closing_positions(t);
            next_open = next_open_positions(t);
        }
        long o = j + f;
        while (o < n && t[o] == ' ') ++o;
        if (o < n && t[o] == ';') {
            // The name applies to exactly the group that follows.
            const long open = next_open[o];
            const long group_end = open < 0 ? -1 : close[open];
            if (group_end >= 0) {
                edit.insert(j, '(');
                edit.insert(group_end + 1, ')');
                j = group_end + 1;
                continue;
            }
        } else if (o < n && t[o] == ':') {
            // The name applies to everything up to the next function name.
            const long open = next_open[o + 1];
            if (open < 0 || close[open] < 0) break;
            long last_close = close[open];
            long k = last_close + 1;
            bool unmatched = false;
            while (k < n) {
                if (t[k] == '(') {
                    if (close[k] < 0) {
                        unmatched = true;
                        break;
                    }
                    last_close = close[k];
                    k = last_close + 1;
                    continue;
                }
                if (function_match_length(t, k) != 0) break;
                if (t[k] == ')') last_close = k;
                ++k;
            }
            if (unmatched) break;
            edit.insert(j, '(');
            edit.insert(last_close + 1, ')');
            j = last_close + 1;
            continue;
        }
        ++j;
    }
    edit.finish();
}

void Parser::parse_number(Expression &node, const std::string &t) {
    double value = 0.0;
    const char *first = t.data();
    const std::from_chars_result r = std::from_chars(first, first + t.size(), value);
    if (r.ec == std::errc::invalid_argument) {
        // No leading number at all, such as ".": the conversion gives 0.
        value = 0.0;
    } else if (r.ec == std::errc::result_out_of_range) {
        // The text is digits and dots only, so the number overflows exactly
        // when a digit other than 0 stands before its decimal point, and
        // underflows otherwise; the conversion then gives infinity or 0.
        const char *digit = first;
        while (digit != r.ptr && *digit == '0') ++digit;
        const bool overflow = digit != r.ptr && *digit != '.';
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    }
    node.kind = OP_NUMBER;
    node.value = value;
}

bool Parser::parse_leaf(Expression &node, const std::string &t) const {
    if (is_number_text(t)) {
        parse_number(node, t);
        return true;
    }
    if (is_constant_name(t)) {
        node.kind = OP_NUMBER;
        node.value = PI_VALUE;
        return true;
    }
    if (variable_match_length(t, 0) > function_match_length(t, 0)) {
        for (int32_t i = 0; i < variable_count_; ++i) {
            Variable *v = variables_[i];
            if (v != nullptr && same_text(v->name, t)) {
                node.kind = OP_VARIABLE;
                node.variable = v;
                node.variable_value = v->value;
                return true;
            }
        }
    }
    return false;
}

std::unique_ptr<Expression> Parser::parse_child(std::string text, int32_t level) const {
    auto child = std::make_unique<Expression>();
    parse(*child, std::move(text), level + 1);
    return child;
}

void Parser::parse_split(Expression &node, std::string &t, OperatorMatch split, int32_t level) const {
    const long w = split.position;
    const long last = static_cast<long>(t.size()) - 1;
    const Builtin &row = *builtin(split.kind);
    const long width =
        row.form == Form::RELATION ? static_cast<long>(std::char_traits<char>::length(row.keywords[0])) : 1;
    std::string right_text = sub_text(t, w + width, last);
    std::string left_text;
    node.kind = split.kind;
    if (split.kind == OP_ROOT && (w == 0 || t[w - 1] != ')')) {
        // Nothing closed stands before the "#": a square root, and whatever
        // text precedes it is dropped.
        node.kind = OP_SQRT;
    } else {
        left_text = sub_text(t, 0, w - 1);
    }
    release(t);
    if (node.kind != OP_SQRT) node.left = parse_child(std::move(left_text), level);
    node.right = parse_child(std::move(right_text), level);
}

bool Parser::parse_application(Expression &node, std::string &t, int32_t level) const {
    const long last = static_cast<long>(t.size()) - 1;
    if (t.empty() || t[0] != '(' || matching_close(t, 0) != last) return false;
    const KeywordMatch keyword = builtin_at(t, 1);
    if (keyword.length != 0) {
        std::string argument_text = sub_text(t, 1 + keyword.length, last - 1);
        release(t);
        std::unique_ptr<Expression> argument = parse_child(std::move(argument_text), level);
        // A function of a fixed number of items given another number stays
        // an error node, as a call does. The items are the values the
        // argument leaves, which is what the function's routine takes.
        const int32_t items = builtin(keyword.kind)->items;
        if (items == 0 || argument->result_slots == items) {
            node.kind = keyword.kind;
            node.right = std::move(argument);
        }
        return true;
    }
    if (UserFunction *f = function_at(t, 1)) {
        const long name_length = static_cast<long>(f->name.size());
        std::string argument_text = sub_text(t, 1 + name_length, last - 1);
        release(t);
        std::unique_ptr<Expression> argument = parse_child(std::move(argument_text), level);
        // A call with the wrong number of arguments stays an error node.
        if (argument->item_count() == f->param_count) {
            node.kind = OP_CALL;
            node.function = f;
            node.right = std::move(argument);
        }
        return true;
    }
    // One group that names no function: this happens when blanks other than
    // spaces surround a lone operand ("2\t" becomes "(2)"), since trimming
    // removes only spaces. The group's content is what was meant; it counts
    // as one more level so that the nesting stays bounded.
    std::string content = sub_text(t, 1, last - 1);
    release(t);
    parse(node, std::move(content), level + 1, false);
    return true;
}

void Parser::parse(Expression &node, std::string text, int32_t level) const {
    parse(node, std::move(text), level, true);
}

void Parser::parse(Expression &node, std::string t, int32_t level, bool build) const {
    if (prepare_piece(t) && !parse_leaf(node, t) && level < MAX_HEIGHT && !parse_as_before(node, t, level)) {
        mark_functions(t);
        wrap_numbers(t);
        if (variable_count_ != 0) wrap_names(t);
        remove_blanks_between_names(t);
        // The loosest first: lists, then comparisons, then sums.
        OperatorMatch loose = find_list_or_comparison(t, !as_before_);
        if (loose.position < 0) loose = find_first_operator(t, {OP_ADD, OP_SUB});
        if (loose.position >= 0) {
            parse_split(node, t, loose, level);
        } else if (!t.empty() && t[0] == '-') {
            std::string operand = t.substr(1);
            release(t);
            node.kind = OP_NEG;
            node.right = parse_child(std::move(operand), level);
        } else {
            wrap_applications(t);
            insert_implicit_multiplication(t);
            if (!parse_application(node, t, level)) {
                const OperatorMatch tight =
                    find_first_operator(t, {OP_MUL, OP_DIV, OP_POW, OP_ROOT, OP_TENPOW});
                if (tight.position >= 0) parse_split(node, t, tight, level);
            }
        }
    }
    if (build) node.build_code();
}

Expression::Expression(const char *text, int32_t variable_count, Variable *const *variables,
                       int32_t function_count, UserFunction *const *functions) {
    Parser(variable_count, variables, function_count, functions)
        .parse(*this, text != nullptr ? std::string(text) : std::string(), 1);
}

}  // namespace mensurex
