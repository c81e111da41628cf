// Drawing with gnuplot, run as a separate process: the tool writes the
// script, gnuplot does all the drawing.
#pragma once

#include <iosfwd>
#include <string>

namespace mensurex::tool {

// Runs `gnuplot` (found on PATH) on script, with its standard output going
// to the file output_path (created or truncated). False, with the reason on
// err, when the file cannot be written, gnuplot cannot be started or it
// fails; gnuplot's own messages go to the tool's standard error.
bool run_gnuplot(const std::string &script, const std::string &output_path, std::ostream &err);

// text as a gnuplot single-quoted string (where only ' needs escaping),
// with control characters shown as blanks.
std::string gnuplot_quoted(const std::string &text);

}  // namespace mensurex::tool
