// The round trip of a value through a device's two expressions: the read
// expression turns a raw reading into "Value", the write expression turns a
// value written to "Value" back into a raw value. A pair is consistent when
// write(read(raw)) gives raw back over the working range.
#pragma once

#include <string>

#include "expr/expression.h"

namespace mensurex::tool {

struct RoundTripSample {
    double raw = 0.0;
    double read = 0.0;   // read(raw), when read_ok
    double back = 0.0;   // write(read(raw)), when write_ok
    bool read_ok = false;
    bool write_ok = false;

    // |back - raw|, and that divided by |raw| (0 when both are 0, infinite
    // when only raw is 0); meaningful only when write_ok.
    double absolute_error() const;
    double relative_error() const;
    // The error allowed at raw: tolerance itself up to |raw| = 1, relative
    // to |raw| beyond, so that one figure suits small and large values.
    bool within(double tolerance) const;
};

// The two expressions parsed as the device parses them: each direction over
// a variable of its own with the same name, bound to a double of its own,
// and no functions.
class RoundTripPair {
public:
    RoundTripPair(const std::string &read_text, const std::string &write_text, const std::string &variable);
    RoundTripPair(const RoundTripPair &) = delete;
    RoundTripPair &operator=(const RoundTripPair &) = delete;

    const Expression &read_expression() const { return read_; }
    const Expression &write_expression() const { return write_; }

    // As the device reads raw and is then written the value it showed. A
    // read without a value (a non-finite result, see has_value) stops the
    // trip; a write result without one counts as no value, as the device
    // refuses to send it.
    RoundTripSample sample(double raw);

private:
    double read_input_ = 0.0;
    double write_input_ = 0.0;
    Variable read_variable_;
    Variable write_variable_;
    Expression read_;
    Expression write_;
};

}  // namespace mensurex::tool
