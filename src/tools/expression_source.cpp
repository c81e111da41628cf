// Where a verb's expression comes from: the argument itself, standard input
// ("-") or a file ("-f FILE"), so that an expression can be tried as it is
// stored, at any length the device accepts, and no longer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "tool.h"

namespace mensurex::tool {

namespace {

// All of fd; false, with errno set, when a read fails.
bool read_all(int fd, std::string &text) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// An editor ends a file with a newline, and `echo` its line: that newline
// ends the text and is no part of the expression.
void drop_final_newline(std::string &text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

int read_source(const std::string &path, Context &context, std::string &text, std::ostream &err) {
    const bool standard_input = path == "-";
    if (standard_input) {
        if (context.standard_input_taken) {
            err << "mensurex-expr: standard input ('-') can give only one expression\n";
            return EXIT_USAGE;
        }
        context.standard_input_taken = true;
    }
    const int fd = standard_input ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read_ok = fd >= 0 && read_all(fd, text);
    const int error = errno;
    if (fd > 0) close(fd);
    if (!read_ok) {
        err << "mensurex-expr: cannot read " << (standard_input ? std::string("standard input") : "'" + path + "'")
            << ": " << std::strerror(error) << '\n';
        return EXIT_USAGE;
    }
    drop_final_newline(text);
    return EXIT_VALID;
}

}  // namespace

int take_expression(const std::vector<std::string> &arguments, size_t &index, Context &context,
                    const std::string &what, std::string &text, std::ostream &err) {
    const std::string &argument = arguments[index++];
    const bool literal = index - 1 >= context.literal_from;
    int status = EXIT_VALID;
    if (!literal && argument == "-f") {
        if (index >= arguments.size()) {
            err << "mensurex-expr: -f needs a file name\n";
            return EXIT_USAGE;
        }
        status = read_source(arguments[index++], context, text, err);
    } else if (!literal && argument == "-") {
        status = read_source("-", context, text, err);
    } else {
        text = argument;
    }
    if (status != EXIT_VALID) return status;
    if (text.size() <= MAX_EXPRESSION_BYTES) return EXIT_VALID;
    // The words of the device's status for such a property.
    err << "mensurex-expr: " << what << " is " << text.size() << " bytes long: an expression may be at most "
        << MAX_EXPRESSION_BYTES << " bytes\n";
    return EXIT_INVALID;
}

}  // namespace mensurex::tool
