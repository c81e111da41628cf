// The device properties as the class registers them, with their defaults
// and fallbacks, and the reading of a value from the database.
#include "device/device_properties.h"

#include <string>
#include <vector>

#include "device/mensurex_class.h"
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
namespace {

Tango::DbDatum find_property(const std::vector<Tango::DbDatum> &list, const std::string &name)
{
    for (const Tango::DbDatum &entry : list)
        if (entry.name == name)
            return entry;
    return Tango::DbDatum(name);
}

}  // namespace

void take_value(Tango::DbDatum &datum, std::string &member)
{
    if (datum.is_empty())
        return;
    std::vector<std::string> items;
    datum >> items;
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += items[i];
    }
    member = joined;
}

// The device properties, registered with Tango for its tools, with the
// defaults that a device falls back on.
void MensurexClass::set_default_property()
{
    for (const PropertyDefinition &property : PROPERTIES) {
        std::string name = property.name;
        std::string description = property.description;
        std::string default_value = property.default_value;
        if (default_value.empty()) {
            add_wiz_dev_prop(name, description);
            continue;
        }
        add_wiz_dev_prop(name, description, default_value);
        Tango::DbDatum datum(name);
        datum << default_value;
        device_property_defaults.push_back(datum);
    }
}

Tango::DbDatum MensurexClass::get_class_property(std::string &name)
{
    return find_property(class_properties, name);
}

Tango::DbDatum MensurexClass::get_default_device_property(std::string &name)
{
    return find_property(device_property_defaults, name);
}

}  // namespace Mensurex_ns
