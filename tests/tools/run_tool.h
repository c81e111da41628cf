// Runs the mensurex-expr of the build under test and collects what it did.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;     // the exit status; 128 + the signal when killed by one
    bool signalled = false;
    std::string out;
    std::string err;
};

// The arguments after the program name, passed unchanged; standard input
// is the file input_path.
ToolRun run_tool(const std::vector<std::string> &arguments, const std::string &input_path = "/dev/null");

// The first line of text with its end of line ("" for an empty text): an
// invalid expression is reported as "invalid expression" on the first line
// of standard error, followed by the explanation.
inline std::string first_line(const std::string &text) { return text.substr(0, text.find('\n') + 1); }

// The first line of standard error after the warnings about the text (lines
// "warning: ..."), which the tool writes before anything else: what the
// tool reports about the expression itself.
inline std::string first_report_line(const std::string &err) {
    size_t at = 0;
    while (err.compare(at, 9, "warning: ") == 0 && err.find('\n', at) != std::string::npos) at = err.find('\n', at) + 1;
    return first_line(err.substr(at));
}
