// Conversion between the double of "Value" and the remote attribute's own
// data type. Every refusal is a Tango::DevFailed that says why; nothing is
// ever guessed.
#pragma once

#include <tango.h>

#include <optional>
#include <string>

#include "device/remote/remote_description.h"
#include "device/remote/remote_reading.h"

namespace Mensurex_ns {

// The raw reading of the remote attribute `attribute_name` as a double,
// extracted with the attribute's own type. Throws when the reading holds no
// value (invalid quality, empty) or is not a numeric scalar.
double reading_to_double(Tango::DeviceAttribute &reading, const std::string &attribute_name);

// The set-point that `reading` carries, extracted with the attribute's own
// type; empty when it carries none (a read-only attribute, a reading without
// a value, a type Mensurex does not convert).
std::optional<double> set_point_of(Tango::DeviceAttribute &reading);

// The value, time, quality and set-point of `reading`; throws as
// reading_to_double.
RemoteReading take_reading(Tango::DeviceAttribute &reading, const std::string &attribute_name);

// `value` converted to the type of the remote attribute `attribute_name`, as
// `remote_attribute` describes it, ready to be written: as
// mensurex::remote::convert_for_remote says, booleans are false for 0,
// integers are the whole number within rounding or else truncated toward
// zero, floats narrowed. Throws when `value` is not finite or does not fit
// the type, or when the attribute is not a numeric scalar.
Tango::DeviceAttribute value_for_write(const RemoteDescription &remote_attribute, double value,
                                       const std::string &attribute_name);

// The Tango name of a data type code, e.g. "DevUShort".
std::string type_name(int type);

}  // namespace Mensurex_ns
