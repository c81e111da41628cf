// mensurex-expr: tries an expression the way the device server would parse
// and evaluate it, before it goes into the database.
#include <cstring>
#include <iostream>
#include <ostream>

#include "mensurex/version.h"
#include "tool.h"

namespace mensurex::tool {

namespace {

void write_tool_help(std::ostream &out) {
    out << "Usage: mensurex-expr [OPTION]... VERB ARGUMENT...\n"
           "Parses an expression as the Mensurex device server does.\n\n"
           "Verbs:\n";
    for (const Verb &verb : verbs())
        out << "  " << verb.name << ' ' << verb.arguments << "\n      " << verb.summary << '\n';
    out << "\nOptions (before the verb):\n";
    for (const Option &option : options()) {
        out << "  " << option.name;
        if (option.argument != nullptr) out << ' ' << option.argument;
        out << "\n      " << option.help << '\n';
    }
    out << "  -h, --help\n      show this text; 'mensurex-expr VERB --help' describes a verb\n"
           "  -V, --version\n      show the version of mensurex-expr\n\n"
           "Exit status: 0 when the expression is valid (for check: when the round trip\n"
           "is within the tolerance), 1 when it is not (the result is still printed),\n"
           "2 on a usage error (for check: also when the plot cannot be drawn), and with\n"
           "--strict when an expression has a warning.\n\n"
           "Expressions: where a verb takes an expression (EXPR, READ, WRITE), '-' reads\n"
           "it from standard input and '-f FILE' from the file FILE, as it is stored\n"
           "(without the newline that ends the file); after '--' both are expressions.\n"
           "An expression longer than 65536 bytes is refused (status 1), as a device\n"
           "refuses such an Expression_read or Expression_write.\n\n"
           "Warnings: a text that is valid but likely not meant as written gets a line\n"
           "'warning: column N: ...' on standard error with how it is read and what was\n"
           "likely meant: log2(x) (read as log(2*x)), x2 (x*2), 3.x (3*x), a list at the\n"
           "top level (2,5*x has the value 5*x), a number, e and digits where e is a\n"
           "variable (1e3), an operation on constants that never has a value (x/0). They\n"
           "change neither the output nor the exit status, unless --strict is given.\n"
           "The language is described in mensurex-expr(7).\n";
}

void write_version(std::ostream &out) {
    out << "mensurex-expr (Mensurex) " << VERSION << '\n';
}

// No newline is added after the help, so a verb's help text must end with its own.
void write_verb_help(const Verb &verb, std::ostream &out) {
    write_verb_usage(verb, out);
    out << verb.summary << "\n\n" << verb.help;
}

// Matches the whole name, with no abbreviations; null when there is none. The loop goes by
// reference because the address of the entry is returned.
const Verb *find_verb(const std::string &name) {
    for (const Verb &verb : verbs())
        if (name == verb.name) return &verb;
    return nullptr;
}

const Option *find_option(const std::string &name) {
    for (const Option &option : options())
        if (name == option.name) return &option;
    return nullptr;
}

// A bare "--" counts too, so that read_options can consume it. Any other word with a single dash,
// such as "-x", ends the options and is then looked up as a verb.
bool is_option_word(const std::string &arg) {
    return arg.rfind("--", 0) == 0 || arg == "-h" || arg == "-V";
}

// Options before the verb: "--name VALUE" or "--name=VALUE", and the short
// -h and -V (only here: after the verb "-h" is an expression). Returns an
// exit status; *done is set when the command is finished (help or the
// version was shown).
int read_options(const std::vector<std::string> &args, size_t &i, Context &context, bool &done,
                 std::ostream &out, std::ostream &err) {
    while (i < args.size() && is_option_word(args[i])) {
        // i moves on before the word is handled, so it already points at a possible separate
        // value, or at the verb when the loop ends.
        const std::string &arg = args[i++];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            write_tool_help(out);
            done = true;
            return EXIT_VALID;
        }
        if (arg == "--version" || arg == "-V") {
            write_version(out);
            done = true;
            return EXIT_VALID;
        }
        // Only the first '=' separates name from value: "--func=f(x)=x^2" gives the name "--func"
        // and the value "f(x)=x^2". Without '=', substr(0, npos) is the whole word.
        const size_t equals = arg.find('=');
        const Option *option = find_option(arg.substr(0, equals));
        if (option == nullptr) return usage_error(nullptr, "unknown option '" + arg + "'", err);
        std::string value;
        // A null argument marks an option that takes no value; its apply then gets an empty
        // string.
        if (option->argument == nullptr) {
            if (equals != std::string::npos)
                return usage_error(nullptr, std::string(option->name) + " takes no value", err);
        } else if (!take_option_value(args, i, arg, value))
            return usage_error(nullptr, std::string(option->name) + " needs " + option->argument, err);
        // Options are applied in the order given and the first failure ends the command, so a
        // --help placed after a bad option is not reached.
        const int status = option->apply(context, value, err);
        if (status != EXIT_VALID) return status;
    }
    return EXIT_VALID;
}

}  // namespace

// Takes the value from word itself or else from args[next]; next advances only in the second case.
// "--func=" yields an empty value and succeeds, and a separate value is taken even if it begins
// with "--". False only when no word is left.
bool take_option_value(const std::vector<std::string> &args, size_t &next, const std::string &word,
                       std::string &value) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
        value = word.substr(equals + 1);
        return true;
    }
    if (next >= args.size()) return false;
    value = args[next++];
    return true;
}

// Handles a whole command line: options, then the verb, then its arguments. The exit status is
// returned and all text goes to the two streams passed in.
int run(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    Context context;
    size_t i = 0;
    bool done = false;
    const int status = read_options(args, i, context, done, out, err);
    if (status != EXIT_VALID || done) return status;
    // Past this check args[i] exists, so the verb lookup below stays in range.
    if (i == args.size()) return usage_error(nullptr, "no verb given", err);

    const Verb *verb = find_verb(args[i]);
    if (verb == nullptr) return usage_error(nullptr, "unknown verb '" + args[i] + "'", err);

    // "--help" anywhere among the verb's arguments asks for its help; after
    // "--" every argument is taken as it stands (an expression may begin
    // with "-", or even be "--help").
    std::vector<std::string> arguments;
    // Only the first "--" is dropped; a later one is passed on as an argument.
    bool literal = false;
    for (++i; i < args.size(); ++i) {
        if (!literal && args[i] == "--") {
            literal = true;
            // Index in arguments, not in args, of the first word after "--": 0 for "eval -- -x", 1
            // for "derive x -- -x".
            context.literal_from = arguments.size();
        } else if (!literal && args[i] == "--help") {
            // Help wins over the verb: it returns before the verb runs, whatever arguments came
            // earlier.
            write_verb_help(*verb, out);
            return EXIT_VALID;
        } else {
            arguments.push_back(args[i]);
        }
    }
    // The warnings are counted while the verb runs, so --strict can be judged only afterwards. It
    // turns a status of 0 into 2 and leaves a 1 as it is; the result has been printed either way.
    const int verb_status = verb->run(context, arguments, out, err);
    // The verb's own failure says more than the warnings do.
    if (context.strict && context.warning_count > 0 && verb_status == EXIT_VALID) {
        err << "mensurex-expr: --strict: " << context.warning_count
            << (context.warning_count == 1 ? " warning" : " warnings") << " about the expression\n";
        return EXIT_USAGE;
    }
    return verb_status;
}

}  // namespace mensurex::tool

int main(int argc, char **argv) {
    const int status = mensurex::tool::run(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
