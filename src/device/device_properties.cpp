// The device properties, and the reading of a value from the database.
#include "device/device_properties.h"

#include <string>
#include <vector>

#include "device/remote/timeout_property.h"

namespace Mensurex_ns {

const std::array<PropertyDefinition, PROPERTY_COUNT> PROPERTIES = {{
    {"AttributeName_read", "Attribute Name for reading on remote device server", ""},
    {"AttributeName_write", "Attribute Name for writing on remote device server", ""},
    {"Expression_read", "", ""},
    {"Expression_write", "", ""},
    {"Variable_name", "", ""},
    {"Remote_timeout", "Time in milliseconds that one call to the remote device may take",
     DEFAULT_REMOTE_TIMEOUT_TEXT},
}};

// A property value may come back from the database in several items: tango_admin
// splits a value at its commas, and the file database drops the quotes of a
// value without blanks when it rewrites itself, so "atan(x,1)" returns as
// "atan(x" and "1)". Joining the items with "," gives the text back whole.
bool take_value(Tango::DbDatum &datum, std::string &member)
{
    if (datum.is_empty())
        return false;
    std::vector<std::string> items;
    datum >> items;
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += items[i];
    }
    member = joined;
    return true;
}

}  // namespace Mensurex_ns
