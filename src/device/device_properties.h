// The device properties: their names, descriptions and defaults, and how
// a value is read from the database.
#pragma once

#include <tango.h>

#include <array>
#include <cstddef>
#include <string>

namespace Mensurex_ns {

struct PropertyDefinition {
    const char *name;
    const char *description;
    const char *default_value;  // empty: none
};

constexpr std::size_t PROPERTY_COUNT = 6;
// The fixed order of registration, of the database request and of filling
// the device.
extern const std::array<PropertyDefinition, PROPERTY_COUNT> PROPERTIES;

// Sets `member` to the value of `datum`, all its items joined by ",";
// leaves it as it is when `datum` is empty.
void take_value(Tango::DbDatum &datum, std::string &member);

}  // namespace Mensurex_ns
