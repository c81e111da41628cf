// The device's fetch of its properties at every initialisation: the
// database's values over the class's fallbacks.
#include "device/device_properties.h"
#include "device/mensurex.h"
#include "device/mensurex_class.h"

namespace Mensurex_ns {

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
