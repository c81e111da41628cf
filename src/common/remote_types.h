// The data types a remote attribute may have and what a double written to
// "Value" becomes in each of them. Knows nothing of Tango, so that the
// device and `mensurex-expr check --type` convert with the same code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mensurex::remote {

enum class Type { Boolean, Short, UShort, Long, ULong, Long64, ULong64, UChar, Float, Double };

// Tango's name of a type ("DevLong"), and the type of such a name.
const char *type_name(Type type);
std::optional<Type> type_of_name(const std::string &name);
// Every type, in the order of the table above: for usage texts.
std::vector<Type> all_types();

// Whether the remote holds whole numbers only (the booleans among them).
bool is_integer(Type type);

// The values the remote holds, as a refusal states them ("[0, 65535]");
// empty for DevBoolean and DevDouble, which refuse no finite value.
std::string range_text(Type type);

// The whole number a result `value` stands for when sent to an integer
// remote: the nearest one, halves away from zero (2.5 gives 3, -2.5 gives
// -3, 2.9 gives 3). Truncation toward zero would send 2.9 steps as 2, and
// move an integer motor by one step at every write-back of a value read
// through an offset (steps/6400+12.5 read back through (v-12.5)*6400 lands
// a hair below the whole number it came from, by far more than a few ulps).
// `value` must be finite; the result may lie beyond any integer type.
double integer_to_send(double value);

enum class Refusal { none, not_finite, out_of_range };

// What the remote receives when `value` is written to it: `sent` as a double
// (for an integer type a whole number within its range, for DevFloat the
// value narrowed to single precision, for DevBoolean 0 or 1), or the reason
// it is refused and nothing is sent.
struct Conversion {
    Refusal refusal = Refusal::none;
    double sent = 0.0;
};
Conversion convert_for_remote(double value, Type type);

}  // namespace mensurex::remote
