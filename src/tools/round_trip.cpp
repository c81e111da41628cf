#include "round_trip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mensurex::tool {

namespace {

Expression parse_one_variable(const std::string &text, Variable &variable) {
    Variable *const variables[] = {&variable};
    return Expression(text.c_str(), 1, variables, 0, nullptr);
}

}  // namespace

double RoundTripSample::absolute_error() const { return std::fabs(back - raw); }

double RoundTripSample::relative_error() const {
    const double error = absolute_error();
    if (raw == 0.0) return error == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return error / std::fabs(raw);
}

bool RoundTripSample::within(double tolerance) const {
    // With tolerance 0.001, raw = 0.5 allows an error of 0.001 and raw = -200 allows 0.2.
    return read_ok && write_ok && absolute_error() <= tolerance * std::max(1.0, std::fabs(raw));
}

// Members are initialised in the order the class declares them, so the inputs and variables must
// stay declared before the expressions that are parsed over them.
RoundTripPair::RoundTripPair(const std::string &read_text, const std::string &write_text,
                             const std::string &variable)
    : read_variable_(variable.c_str(), &read_input_),
      write_variable_(variable.c_str(), &write_input_),
      read_(parse_one_variable(read_text, read_variable_)),
      write_(parse_one_variable(write_text, write_variable_)) {}

RoundTripSample RoundTripPair::sample(double raw) {
    RoundTripSample s;
    s.raw = raw;
    read_input_ = raw;
    s.read = read_.evaluate_raw();
    s.read_ok = has_value(s.read);
    if (!s.read_ok) return s;
    write_input_ = s.read;
    s.back = write_.evaluate_raw();
    s.write_ok = has_value(s.back);
    return s;
}

}  // namespace mensurex::tool
