/*
 * Writes the usage text for one verb or for the whole tool. usage_error also returns the usage
 * status, so a caller can report a problem and return in one statement.
 */
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

void write_verb_usage(const Verb &verb, std::ostream &out) {
    out << "usage: mensurex-expr [OPTION]... " << verb.name << ' ' << verb.arguments << '\n';
}

int usage_error(const Verb *verb, const std::string &message, std::ostream &err) {
    // An empty message: the problem has been described already.
    if (!message.empty()) err << "mensurex-expr: " << message << '\n';
    // Without a verb there is no synopsis to show, so the general form of the command line stands
    // in.
    if (verb != nullptr) {
        write_verb_usage(*verb, err);
        err << "Try 'mensurex-expr " << verb->name << " --help'.\n";
    } else {
        err << "usage: mensurex-expr [OPTION]... VERB ARGUMENT...\n"
            << "Try 'mensurex-expr --help'.\n";
    }
    return EXIT_USAGE;
}

}  // namespace mensurex::tool
