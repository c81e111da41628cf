// Test helpers: a tree's structure as text, independent of the printer under
// test, so that a test states exactly which nodes a rule must build.
#pragma once

#include <charconv>
#include <string>

#include "expr/builtins.h"
#include "expr/expression.h"

namespace mensurex::testing {

inline const char *kind_name(int32_t kind) {
    const Builtin *row = builtin(kind);
    return row ? row->tree_name : "?";
}

// Numbers in the shortest form that reads back ("-0" keeps its sign);
// variables by name; a call as CALL name(argument); other nodes as
// KIND(children).
inline std::string shape(const Expression &e) {
    switch (e.kind) {
    case OP_NUMBER: {
        char text[32];
        auto end = std::to_chars(text, text + sizeof text, e.value).ptr;
        return std::string(text, end);
    }
    case OP_VARIABLE:
        return e.variable ? e.variable->name : "?";
    case OP_ERROR:
        return "ERROR";
    case OP_CALL:
        return std::string("CALL ") + (e.function ? e.function->name : "?") + "(" +
               (e.right ? shape(*e.right) : "") + ")";
    default:
        break;
    }
    std::string text = std::string(kind_name(e.kind)) + "(";
    if (e.left) text += shape(*e.left);
    if (e.left && e.right) text += ", ";
    if (e.right) text += shape(*e.right);
    return text + ")";
}

// True when no node of the tree, nor of the bodies of the functions it
// calls, is marked as being visited.
inline bool all_flags_clear(const Expression &e, int budget = 64) {
    if (e.visiting) return false;
    if (e.left && !all_flags_clear(*e.left, budget)) return false;
    if (e.right && !all_flags_clear(*e.right, budget)) return false;
    if (e.kind == OP_CALL && e.function && budget > 0)
        return all_flags_clear(e.function->body, budget - 1);
    return true;
}

}  // namespace mensurex::testing
