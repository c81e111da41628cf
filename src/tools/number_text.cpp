#include <charconv>
#include <cmath>
#include <system_error>

#include "tool.h"

namespace mensurex::tool {

std::string number_text(double x) {
    // The sign of a NaN carries no meaning for a user.
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Without a format, to_chars writes the shortest text that reads back to
    // the same double, in fixed or scientific form, whichever is shorter
    // (0.1, -0, 1500, 1e+300, 1.7976931348623157e+308).
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

bool parse_number_argument(const std::string &text, double &value) {
    const char *first = text.data();
    const char *last = first + text.size();
    // from_chars takes a minus sign but no plus sign.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    double parsed = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, parsed);
    if (r.ec != std::errc() || r.ptr != last) return false;
    value = parsed;
    return true;
}

}  // namespace mensurex::tool
