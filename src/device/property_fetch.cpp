// The device's fetch of its properties at every initialisation: the
// database's values over the class's fallbacks. A property gone from the
// database keeps the value it had, and the device says so.
#include "common/lower_case.h"
#include "common/shown_text.h"
#include "device/checks/statuses.h"
#include "device/device_properties.h"
#include "device/mensurex.h"
#include "device/mensurex_class.h"
#include "device/remote/reasons.h"
#include "common/shown_text.h"

#include <string>
#include <vector>

namespace Mensurex_ns {

namespace {

Tango::DbData property_request()
{
    Tango::DbData request;
    for (const PropertyDefinition &property : PROPERTIES)
        request.push_back(Tango::DbDatum(property.name));
    return request;
}

// The names of the device's properties whose value holds a NUL character,
// which the database cuts there when it gives the value (to an Init and to
// libtango's start-up cache alike, where the NUL also shifts every value
// after it). Only a database on SQL can be asked; a file database holds no
// NUL. The database answered a moment ago (require_database_answer).
std::vector<std::string> properties_holding_a_nul(Tango::Database &database, const std::string &device)
{
    std::string quoted;
    for (const char c : device) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    std::string sql =
        "SELECT DISTINCT name FROM property_device WHERE device = '" + quoted + "' AND LOCATE(CHAR(0), value) > 0";
    Tango::DeviceData query;
    query << sql;
    std::vector<Tango::DevLong> counts;
    std::vector<std::string> names;
    try {
        Tango::DeviceData answer = database.command_inout("DbMySqlSelect", query);
        answer.extract(counts, names);
    } catch (Tango::DevFailed &) {
        // A database server without the command (another implementation
        // of it) cannot be asked: its values are taken as it gives them.
        names.clear();
    }
    return names;
}

void refuse_values_holding_a_nul(const std::vector<std::string> &names)
{
    if (names.empty())
        return;
    Tango::Except::throw_exception(MENSUREX_PROPERTY_CUT,
                                   "the value of " + shown_text(names.front()) +
                                       " holds a NUL character, which the database cuts there: remove it and "
                                       "run Init",
                                   "Mensurex::get_device_property");
}

// The properties of the request, as the database would give them for it.
void fill_request(const StoredProperties &stored, Tango::DbData &request)
{
    for (Tango::DbDatum &datum : request) {
        const auto items = stored.items.find(lower_case(datum.name));
        if (items == stored.items.end())
            continue;
        std::vector<std::string> values = items->second;
        datum << values;
    }
}

}  // namespace

void Mensurex::get_device_property(std::optional<StoredProperties> stored)
{
    kept_property_notices.clear();
    Tango::Util *const util = Tango::Util::instance();
    if (!Tango::Util::_UseDb)
        return;

    // From the database, or from the start's own reading of it: never from
    // the library's start-up cache of the server's data, where one value
    // that holds a NUL shifts the values of every device after it (a device
    // whose Variable_name is set reports it missing), and which the
    // start-up thread frees while the devices already answer requests (an
    // Init during the start read the freed cache).
    Tango::DbData fetched = property_request();
    if (stored) {
        fill_request(*stored, fetched);
        refuse_values_holding_a_nul(stored->holding_a_nul);
    } else {
        Tango::Database &database = *util->get_database();
        database.get_device_property(device_name, fetched);
        if (!Tango::Util::_FileDb)
            refuse_values_holding_a_nul(properties_holding_a_nul(database, device_name));
    }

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
