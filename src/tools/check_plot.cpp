#include "check_plot.h"

#include <cctype>
#include <sstream>

#include "gnuplot.h"
#include "tool.h"

namespace mensurex::tool {

namespace {

// The picture's size in pixels (PDF: the same at 100 pixels an inch, whole inches).
constexpr int WIDTH = 900;
constexpr int HEIGHT = 700;
// The longest a plot's title is, and the variable's name in it: what fits
// the width in the 11-point font. An expression in a title keeps at least
// MIN_SHOWN_BYTES.
constexpr std::size_t TITLE_BYTES = 95;
constexpr std::size_t SHOWN_NAME_BYTES = 16;
constexpr std::size_t MIN_SHOWN_BYTES = 20;

bool ends_with(const std::string &text, const std::string &ending) {
    if (text.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - ending.size() + i])) != ending[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> plot_terminal(const std::string &path) {
    const std::string size = std::to_string(WIDTH) + "," + std::to_string(HEIGHT);
    const std::string look = " noenhanced font 'sans,11'";
    if (ends_with(path, ".svg")) return "set terminal svg size " + size + " dynamic" + look + " background '#ffffff'";
    if (ends_with(path, ".png")) return "set terminal pngcairo size " + size + look + " background '#ffffff'";
    if (ends_with(path, ".pdf"))
        return "set terminal pdfcairo size " + std::to_string(WIDTH / 100) + "in," + std::to_string(HEIGHT / 100) +
               "in" + look;
    return std::nullopt;
}

std::string shortened(const std::string &text, std::size_t max_bytes) {
    const std::string ellipsis = "...";
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes > ellipsis.size() ? max_bytes - ellipsis.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + ellipsis;
}

namespace {

// A plot's title: the words, then as much of the expression as fits.
std::string title_with(const std::string &words, const std::string &expression) {
    const std::size_t room = TITLE_BYTES > words.size() + MIN_SHOWN_BYTES ? TITLE_BYTES - words.size()
                                                                          : MIN_SHOWN_BYTES;
    return words + shortened(expression, room);
}

}  // namespace

std::string plot_script(const PlotRequest &request, const std::string &data) {
    const std::string v = shortened(request.variable, SHOWN_NAME_BYTES);
    std::ostringstream script;
    script << request.terminal << "\n"
           << "$samples << EOD\n" << data << "EOD\n"
           << "set multiplot layout 2,1\n"
           // One curve a plot, named by the plot's title: no legend to
           // cover it.
           << "set grid\nunset key\n"
           // The same left margin for both plots, whatever their tick
           // labels, so that their x axes line up.
           << "set lmargin 11\n"
           << "set format x '%g'\nset format y '%g'\n"
           << "set xlabel " << gnuplot_quoted("raw value " + v) << "\n";
    // The x axis spans the range checked, not gnuplot's rounder one; a range
    // of one value is left to gnuplot, which widens it.
    if (request.first < request.last)
        script << "set xrange [" << number_text(request.first) << ":" << number_text(request.last) << "]\n";
    script << "set title " << gnuplot_quoted(title_with("read(" + v + ") = ", request.read_text)) << "\n"
           << "set ylabel 'read'\n"
           << "plot $samples using 1:2 with lines linewidth 2 title " << gnuplot_quoted("read(" + v + ")") << "\n"
           << "set title "
           << gnuplot_quoted(title_with("write(read(" + v + ")) - " + v + " where write(" + v + ") = ",
                                        request.write_text))
           << "\n"
           << "set ylabel 'round-trip error'\n"
           << "plot $samples using 1:3 with lines linewidth 2 title "
           << gnuplot_quoted("write(read(" + v + ")) - " + v) << "\n"
           << "unset multiplot\n";
    return script.str();
}

}  // namespace mensurex::tool
