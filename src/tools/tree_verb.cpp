/*
 * Prints the parsed tree of an expression on one line, as nested kind names with their operands.
 * run_tree leaves declaring, parsing and the exit status to run_expression_verb and hands it
 * tree_text, which starts the recursion of write_tree. The text grows in a single string passed
 * down through the calls, so each node appends after what its parent has already written.
 */
#include <ostream>

#include "expr/builtins.h"
#include "tool.h"

namespace mensurex::tool {

// Declared ahead because run_tree names the verb and the verb's table names run_tree. The extern
// also gives the constant external linkage, which verbs.cpp needs to list it.
extern const Verb TREE_VERB;

namespace {

const char *kind_name(int32_t kind) {
    const Builtin *row = builtin(kind);
    return row ? row->tree_name : "UNKNOWN";
}

// The tree on one line. Trees are never higher than MAX_HEIGHT, which bounds
// the recursion.
void write_tree(const Expression &node, std::string &out) {
    // Errors, numbers and variables are leaves and return at once; calls and the other kinds break
    // out to the shared code that writes the parentheses.
    switch (node.kind) {
    case OP_ERROR:
        out += "ERROR";
        return;
    case OP_NUMBER:
        out += number_text(node.value);
        return;
    case OP_VARIABLE:
        out += node.variable != nullptr ? node.variable->name : std::string("?");
        return;
    case OP_CALL:
        out += "CALL ";
        out += node.function != nullptr ? node.function->name : std::string("?");
        break;
    default:
        out += kind_name(node.kind);
        break;
    }
    out += '(';
    // The comma needs both operands, so a node with only one, on either side, prints it alone.
    if (node.left) {
        write_tree(*node.left, out);
        if (node.right) out += ", ";
    }
    if (node.right) write_tree(*node.right, out);
    out += ')';
}

std::string tree_text(Expression &expression) {
    std::string text;
    write_tree(expression, text);
    return text;
}

int run_tree(Context &context, const std::vector<std::string> &arguments, std::ostream &out,
             std::ostream &err) {
    return run_expression_verb(TREE_VERB, context, arguments, false, tree_text, out, err);
}

}  // namespace

extern const Verb TREE_VERB = {
    "tree",
    "EXPR [NAME[=VALUE]]...",
    "prints the tree that EXPR parses into",
    "Declares each NAME as a variable, in the order given, parses EXPR with these\n"
    "variables and prints the tree on one line: each node's kind with its operands in\n"
    "parentheses (ADD(MUL(2, x), 1)), numbers in their shortest form, variables by\n"
    "name, ERROR for a part that could not be parsed, CALL name(argument) for a call.\n"
    "Use '--' before an expression that could be taken for --help.\n",
    run_tree,
};

}  // namespace mensurex::tool
