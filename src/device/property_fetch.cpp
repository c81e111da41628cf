// The device's fetch of its properties at every initialisation: the
// database's values over the class's fallbacks. A property gone from the
// database keeps the value it had, and the device says so.
#include "common/shown_text.h"
#include "device/checks/statuses.h"
#include "device/device_properties.h"
#include "device/mensurex.h"
#include "device/mensurex_class.h"
#include "device/start_up_cache.h"

namespace Mensurex_ns {

void Mensurex::get_device_property()
{
    kept_property_notices.clear();
    // Nothing needs this call (init_device runs inside Tango::Util); kept from the device's documented fetch.
    (void)Tango::Util::instance();
    if (!Tango::Util::_UseDb)
        return;

    Tango::DbData fetched;
    for (const PropertyDefinition &property : PROPERTIES)
        fetched.push_back(Tango::DbDatum(property.name));
    // Not through the device's DbDevice, which takes the start-up cache on
    // any thread (see start_up_cache.h).
    Tango::Util::instance()->get_database()->get_device_property(device_name, fetched, start_up_cache());

    std::string *const members[PROPERTY_COUNT] = {&properties.attribute_read,  &properties.attribute_write,
                                    &properties.expression_read, &properties.expression_write,
                                    &properties.variable_name,   &properties.remote_timeout};
    auto *device_class = static_cast<MensurexClass *>(get_device_class());
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        std::string name = PROPERTIES[i].name;
        const std::string last_value = *members[i];
        // Nothing fills the class properties looked up here: a documented fallback that never applies.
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
