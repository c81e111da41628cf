// The device properties: their registration with Tango, the class-level
// fallbacks, and their fetch at every initialisation.
#include <string>
#include <vector>

#include "device/mensurex.h"
#include "device/mensurex_class.h"
#include "common/shown_text.h"
#include "device/remote/timeout_property.h"
#include "device/statuses.h"

namespace Mensurex_ns {

namespace {

struct PropertyDefinition {
    const char *name;
    const char *description;
    const char *default_value;  // empty: none
};

// The fixed order of registration, of the database request and of filling
// the device.
const PropertyDefinition PROPERTIES[] = {
    {"AttributeName_read", "Attribute Name for reading on remote device server", ""},
    {"AttributeName_write", "Attribute Name for writing on remote device server", ""},
    {"Expression_read", "", ""},
    {"Expression_write", "", ""},
    {"Variable_name", "", ""},
    {"Remote_timeout", "Time in milliseconds that one call to the remote device may take",
     DEFAULT_REMOTE_TIMEOUT_TEXT},
};

Tango::DbDatum find_property(const std::vector<Tango::DbDatum> &list, const std::string &name)
{
    for (const Tango::DbDatum &entry : list)
        if (entry.name == name)
            return entry;
    return Tango::DbDatum(name);
}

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

void Mensurex::get_device_property()
{
    kept_property_notices.clear();
    (void)Tango::Util::instance();
    if (!Tango::Util::_UseDb)
        return;

    Tango::DbData fetched;
    for (const PropertyDefinition &property : PROPERTIES)
        fetched.push_back(Tango::DbDatum(property.name));
    get_db_device()->get_property(fetched);

    std::string *const members[] = {&properties.attribute_read,  &properties.attribute_write,
                                    &properties.expression_read, &properties.expression_write,
                                    &properties.variable_name,   &properties.remote_timeout};
    auto *device_class = static_cast<MensurexClass *>(get_device_class());
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        std::string name = PROPERTIES[i].name;
        const std::string last_value = *members[i];
        Tango::DbDatum class_value = device_class->get_class_property(name);
        bool given = take_value(class_value, *members[i]);
        Tango::DbDatum class_default = device_class->get_default_device_property(name);
        given = take_value(class_default, *members[i]) || given;
        given = take_value(fetched[i], *members[i]) || given;
        if (!given && !last_value.empty())
            kept_property_notices.push_back(kept_property_notice(name, shown_text(last_value)));
    }
}

void Mensurex::report_kept_properties()
{
    kept_properties_status.clear();
    for (const std::string &notice : kept_property_notices) {
        WARN_STREAM << notice << std::endl;
        kept_properties_status += " " + notice;
    }
}

}  // namespace Mensurex_ns
