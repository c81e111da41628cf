#include "device/device_properties.h"

#include <string>
#include <vector>

#include "device/mensurex.h"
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

void Mensurex::get_device_property()
{
    // Nothing needs this call (init_device runs inside Tango::Util); kept from the device's documented fetch.
    (void)Tango::Util::instance();
    if (!Tango::Util::_UseDb)
        return;

    Tango::DbData fetched;
    for (const PropertyDefinition &property : PROPERTIES)
        fetched.push_back(Tango::DbDatum(property.name));
    get_db_device()->get_property(fetched);

    std::string *const members[PROPERTY_COUNT] = {&properties.attribute_read,  &properties.attribute_write,
                                    &properties.expression_read, &properties.expression_write,
                                    &properties.variable_name,   &properties.remote_timeout};
    auto *device_class = static_cast<MensurexClass *>(get_device_class());
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        std::string name = PROPERTIES[i].name;
        // Nothing fills the class properties looked up here: a documented fallback that never applies.
        Tango::DbDatum class_value = device_class->get_class_property(name);
        take_value(class_value, *members[i]);
        Tango::DbDatum class_default = device_class->get_default_device_property(name);
        take_value(class_default, *members[i]);
        take_value(fetched[i], *members[i]);
    }
}

}  // namespace Mensurex_ns
