// Trees back to one-line text in the parser's notation. Parentheses follow
// fixed tables over the kinds of a node's children rather than a general
// precedence rule, so that what is printed is what the parser reads back.
#include "expr/printer.h"

#include <cstdio>
#include <cstring>

namespace mensurex {

namespace {

constexpr double PI = 3.141592653589793;

// Room for every format below and its terminating zero.
constexpr size_t FORMAT_ALLOWANCE = 10;
// Call formats only add the name's length and the two parentheses.
constexpr size_t CALL_ALLOWANCE = 6;
constexpr size_t SHORT_NAME_LENGTH = 4;

bool is_one_of(int32_t kind, std::initializer_list<int32_t> kinds) {
    for (int32_t k : kinds)
        if (kind == k) return true;
    return false;
}

bool is_leaf_operand(int32_t kind) { return kind == OP_NUMBER || kind == OP_VARIABLE; }

// Appends fmt to out with its first "%s" replaced by first and its second by
// second.
void fill(std::string &out, const char *fmt, const std::string &first, const std::string &second) {
    int used = 0;
    for (const char *p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += used++ == 0 ? first : second;
            ++p;
        } else {
            out += *p;
        }
    }
}

// The four formats of a two-operand row: both, left only, right only and
// neither operand in parentheses.
struct Formats {
    const char *both, *left_only, *right_only, *neither;
};

const char *choose(const Formats &f, bool left_wrapped, bool right_wrapped) {
    if (left_wrapped) return right_wrapped ? f.both : f.left_only;
    return right_wrapped ? f.right_only : f.neither;
}

struct Operands {
    int32_t left_kind, right_kind;
    bool left_prefix, right_prefix;
};

// Whether a two-operand node's left and right texts need parentheses; false
// for kinds that are not two-operand operators.
bool binary_formats(int32_t kind, const Operands &o, Formats &formats, bool &left_wrapped,
                    bool &right_wrapped) {
    const int32_t l = o.left_kind, r = o.right_kind;
    switch (kind) {
    case OP_ADD:
        formats = {"(%s)+(%s)", "(%s)+%s", "%s+(%s)", "%s+%s"};
        left_wrapped = o.left_prefix || l == OP_LIST;
        right_wrapped = o.right_prefix || r == OP_LIST;
        return true;
    case OP_SUB:
        formats = {"(%s)-(%s)", "(%s)-%s", "%s-(%s)", "%s-%s"};
        left_wrapped = o.left_prefix || l == OP_LIST;
        right_wrapped = o.right_prefix || is_one_of(r, {OP_LIST, OP_ADD, OP_SUB});
        return true;
    case OP_MUL:
        formats = {"(%s)*(%s)", "(%s)*%s", "%s*(%s)", "%s*%s"};
        left_wrapped = o.left_prefix || is_one_of(l, {OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_DIV});
        right_wrapped = o.right_prefix || is_one_of(r, {OP_LIST, OP_ADD, OP_SUB, OP_NEG});
        return true;
    case OP_DIV:
        formats = {"(%s)/(%s)", "(%s)/%s", "%s/(%s)", "%s/%s"};
        left_wrapped = o.left_prefix || is_one_of(l, {OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_DIV});
        right_wrapped =
            o.right_prefix || is_one_of(r, {OP_LIST, OP_ADD, OP_SUB, OP_NEG, OP_MUL, OP_DIV});
        return true;
    case OP_POW:
        formats = {"(%s)^(%s)", "(%s)^%s", "%s^(%s)", "%s^%s"};
        break;
    case OP_ROOT:
        formats = {"(%s)#(%s)", "(%s)#%s", "%s#(%s)", "%s#%s"};
        break;
    case OP_TENPOW:
        formats = {"(%s)E(%s)", "(%s)E%s", "%sE(%s)", "%sE%s"};
        break;
    default:
        return false;
    }
    // Powers, roots and "E" look at the operands' kinds alone.
    left_wrapped = !is_leaf_operand(l);
    right_wrapped = !is_leaf_operand(r);
    return true;
}

// The named functions: the parenthesised form and the short form.
const char *const *function_formats(int32_t kind) {
    static const char *const sqrt_f[] = {"sqrt(%s)", "sqrt %s"};
    static const char *const abs_f[] = {"abs(%s)", "abs %s"};
    static const char *const sin_f[] = {"sin(%s)", "sin %s"};
    static const char *const cos_f[] = {"cos(%s)", "cos %s"};
    static const char *const tan_f[] = {"tan(%s)", "tan %s"};
    static const char *const log_f[] = {"log(%s)", "log %s"};
    static const char *const exp_f[] = {"exp(%s)", "exp %s"};
    static const char *const acos_f[] = {"acos(%s)", "acos %s"};
    static const char *const asin_f[] = {"asin(%s)", "asin %s"};
    static const char *const atan_f[] = {"atan(%s)", "atan %s"};
    switch (kind) {
    case OP_SQRT: return sqrt_f;
    case OP_ABS: return abs_f;
    case OP_SIN: return sin_f;
    case OP_COS: return cos_f;
    case OP_TAN: return tan_f;
    case OP_LOG: return log_f;
    case OP_EXP: return exp_f;
    case OP_ACOS: return acos_f;
    case OP_ASIN: return asin_f;
    case OP_ATAN: return atan_f;
    default: return nullptr;
    }
}

const char *const ERROR_TEXT = "Error";

// A child that a hand-made node lacks prints as an error.
std::string child_text(const std::unique_ptr<Expression> &child) {
    return child ? child->to_text() : std::string(ERROR_TEXT);
}

int32_t child_kind(const std::unique_ptr<Expression> &child) {
    return child ? child->kind : int32_t(OP_ERROR);
}

std::string sized(size_t length) {
    std::string text;
    text.reserve(length);
    return text;
}

std::string node_text(const Expression &t, const std::string &L, const std::string &R) {
    const Operands o{child_kind(t.left), child_kind(t.right), is_prefix_kind(child_kind(t.left)),
                     is_prefix_kind(child_kind(t.right))};
    switch (t.kind) {
    case OP_NUMBER:
        return number_to_text(t.value);
    case OP_VARIABLE:
        return t.variable ? t.variable->name : std::string(ERROR_TEXT);
    case OP_LIST: {
        std::string text = sized(L.size() + R.size() + FORMAT_ALLOWANCE);
        fill(text, "%s , %s", L, R);
        return text;
    }
    case OP_CALL: {
        const std::string name = t.function ? t.function->name : std::string();
        size_t allowance = name.size() > SHORT_NAME_LENGTH ? name.size() + CALL_ALLOWANCE
                                                           : FORMAT_ALLOWANCE;
        std::string text = sized(R.size() + allowance);
        fill(text, "%s(%s)", name, R);
        return text;
    }
    case OP_NEG: {
        std::string text = sized(R.size() + FORMAT_ALLOWANCE);
        bool grouped = is_one_of(o.right_kind, {OP_ADD, OP_SUB, OP_LIST});
        fill(text, grouped ? "-(%s)" : "-%s", R, std::string());
        return text;
    }
    default:
        break;
    }
    if (const char *const *forms = function_formats(t.kind)) {
        std::string text = sized(R.size() + FORMAT_ALLOWANCE);
        bool short_form = is_leaf_operand(o.right_kind) || o.right_prefix;
        fill(text, short_form ? forms[1] : forms[0], R, std::string());
        return text;
    }
    Formats formats{};
    bool left_wrapped = false, right_wrapped = false;
    if (binary_formats(t.kind, o, formats, left_wrapped, right_wrapped)) {
        std::string text = sized(L.size() + R.size() + FORMAT_ALLOWANCE);
        fill(text, choose(formats, left_wrapped, right_wrapped), L, R);
        return text;
    }
    return ERROR_TEXT;
}

bool has_operand_texts(int32_t kind) {
    return kind != OP_NUMBER && kind != OP_VARIABLE && kind != OP_ERROR;
}

bool uses_left(int32_t kind) {
    return is_one_of(kind, {OP_LIST, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_POW, OP_ROOT, OP_TENPOW});
}

}  // namespace

std::string number_to_text(double x) {
    if (x == PI) return "pi";
    char text[30];
    std::snprintf(text, sizeof text, "%.16G", x);
    return text;
}

bool is_prefix_kind(int32_t kind) {
    return is_one_of(kind, {OP_NEG, OP_SQRT, OP_ABS, OP_SIN, OP_COS, OP_TAN, OP_LOG, OP_EXP,
                            OP_ACOS, OP_ASIN, OP_ATAN});
}

std::string Expression::to_text() const {
    if (!has_operand_texts(kind) || kind < OP_ERROR || kind > OP_CALL) {
        return node_text(*this, std::string(), std::string());
    }
    // The children's texts live only until this node's text is made.
    const std::string L = uses_left(kind) ? child_text(left) : std::string();
    const std::string R = child_text(right);
    return node_text(*this, L, R);
}

}  // namespace mensurex
