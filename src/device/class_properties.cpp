// The device properties as the class registers them with Tango, for its
// tools, with the defaults that a device falls back on.
#include <string>
#include <vector>

#include "device/device_properties.h"
#include "device/mensurex_class.h"

namespace Mensurex_ns {

namespace {

Tango::DbDatum find_property(const std::vector<Tango::DbDatum> &list, const std::string &name)
{
    for (const Tango::DbDatum &entry : list)
        if (entry.name == name)
            return entry;
    return Tango::DbDatum(name);
}

}  // namespace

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
