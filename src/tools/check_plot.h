// The picture `check --plot` draws: the read curve over the raw values and
// the round-trip error below it, as a gnuplot script whose terminal follows
// the file name's ending.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mensurex::tool {

// The gnuplot terminal line ("set terminal ...") for a picture written to
// path: SVG, PNG or PDF by the file name's ending, in any case. Nothing for
// another ending.
std::optional<std::string> plot_terminal(const std::string &path);

struct PlotRequest {
    std::string terminal;  // from plot_terminal
    std::string read_text;
    std::string write_text;
    std::string variable;
    // The raw values the samples span, which the x axis shows exactly.
    double first = 0.0;
    double last = 0.0;
};

// The script drawing the samples in data, lines of "raw read error" (NaN
// where there is no value).
std::string plot_script(const PlotRequest &request, const std::string &data);

// text cut to at most max_bytes, ending in "..." when it was cut (and never
// within a UTF-8 character), so that any expression fits a title or legend.
std::string shortened(const std::string &text, std::size_t max_bytes);

}  // namespace mensurex::tool
