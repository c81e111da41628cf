// The device's fetch of its properties at every initialisation: the
// database's values over the class's fallbacks.
#include "device/device_properties.h"
#include "device/mensurex.h"
#include "device/mensurex_class.h"
#include "device/remote/reasons.h"

namespace Mensurex_ns {

namespace {

Tango::DbData property_request()
{
    Tango::DbData request;
    for (const PropertyDefinition &property : PROPERTIES)
        request.push_back(Tango::DbDatum(property.name));
    return request;
}

// The library's start-up cache of the server's data is a list of texts that
// the database makes by joining every value with NUL characters and then
// splitting it at them: a value that holds a NUL comes back cut there, and
// shifts every property after it (a device whose Variable_name is set
// reports it missing). A direct request cuts the value at its NUL too, but
// shifts nothing. Where the two differ, a value holds what the database
// cannot give whole, and the device refuses to guess.
void refuse_values_the_cache_shifted(Tango::DbData &direct, Tango::DbData &cached)
{
    for (std::size_t i = 0; i < direct.size(); ++i) {
        std::string direct_value;
        std::string cached_value;
        take_value(direct[i], direct_value);
        take_value(cached[i], cached_value);
        if (direct_value != cached_value)
            Tango::Except::throw_exception(
                MENSUREX_PROPERTY_CUT,
                std::string("the database gives ") + PROPERTIES[i].name +
                    " otherwise at start-up than at an Init, as it does when a property value holds a NUL "
                    "character, which it cuts there: remove the NUL and run Init",
                "Mensurex::get_device_property");
    }
}

}  // namespace

void Mensurex::get_device_property()
{
    Tango::Util *const util = Tango::Util::instance();
    if (!Tango::Util::_UseDb)
        return;

    // Straight from the database, at start-up as at an Init, never from the
    // start-up cache (see refuse_values_the_cache_shifted). The cache is
    // compared only while the device is built: the thread that builds the
    // devices at start-up is the one that frees the cache afterwards.
    Tango::DbData fetched = property_request();
    util->get_database()->get_device_property(device_name, fetched);
    if (under_construction && util->get_db_cache() != nullptr) {
        Tango::DbData cached = property_request();
        get_db_device()->get_property(cached);
        refuse_values_the_cache_shifted(fetched, cached);
    }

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
