#include "device/start_properties.h"

#include <memory>
#include <mutex>

#include "common/lower_case.h"
#include "device/device_properties.h"
#include "device/remote/database_probe.h"

namespace Mensurex_ns {

namespace {

// The table of the start in progress, null outside one. Guarded by its
// mutex: filled and dropped by the thread that builds the devices, its
// entries taken by their devices' first initialisation.
std::mutex table_mutex;
std::unique_ptr<StoredPropertiesByDevice> table;

// Rows of `fields` cells each, or false when the answer is not that.
bool rows_of(const SelectAnswer &answer, std::size_t fields, std::size_t &rows)
{
    if (answer.flags.size() < 2)
        return false;
    const auto counted_rows = answer.flags[answer.flags.size() - 2];
    const auto counted_fields = answer.flags[answer.flags.size() - 1];
    if (counted_rows < 0 || static_cast<std::size_t>(counted_fields) != fields)
        return false;
    rows = static_cast<std::size_t>(counted_rows);
    return answer.cells.size() == rows * fields && answer.flags.size() == answer.cells.size() + 2;
}

bool row_complete(const SelectAnswer &answer, std::size_t first, std::size_t fields)
{
    for (std::size_t i = first; i < first + fields; ++i)
        if (answer.flags[i] == 0)
            return false;
    return true;
}

std::string sql_text(const std::string &text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

SelectAnswer select(Tango::Database &database, std::string sql)
{
    Tango::DeviceData query;
    query << sql;
    SelectAnswer answer;
    Tango::DeviceData reply = database.command_inout("DbMySqlSelect", query);
    reply.extract(answer.flags, answer.cells);
    return answer;
}

// The two queries for every device of the server: the values of the
// properties a device reads, and which of its properties hold a NUL.
std::unique_ptr<StoredPropertiesByDevice> read_table(const std::vector<std::string> &devices)
{
    auto read = std::make_unique<StoredPropertiesByDevice>();
    for (const std::string &device : devices)
        (*read)[lower_case(device)];
    Tango::Database &database = *Tango::Util::instance()->get_database();
    const std::string of_server =
        "device IN (SELECT name FROM device WHERE server = " + sql_text(Tango::Util::instance()->get_ds_name()) + ")";
    std::string names;
    for (const PropertyDefinition &property : PROPERTIES)
        names += (names.empty() ? "" : ", ") + sql_text(property.name);
    const SelectAnswer values = select(database, "SELECT device, name, value FROM property_device WHERE " + of_server +
                                                     " AND name IN (" + names + ") ORDER BY device, name, count");
    const SelectAnswer cut = select(database, "SELECT DISTINCT device, name FROM property_device WHERE " + of_server +
                                                  " AND LOCATE(CHAR(0), value) > 0");
    if (!add_stored_rows(values, cut, *read))
        return nullptr;
    return read;
}

}  // namespace

bool add_stored_rows(const SelectAnswer &values, const SelectAnswer &cut, StoredPropertiesByDevice &devices)
{
    std::size_t value_rows = 0;
    std::size_t cut_rows = 0;
    if (!rows_of(values, 3, value_rows) || !rows_of(cut, 2, cut_rows))
        return false;
    for (std::size_t row = 0; row < value_rows; ++row) {
        const std::size_t first = row * 3;
        const auto device = devices.find(lower_case(values.cells[first]));
        if (device != devices.end() && row_complete(values, first, 3))
            device->second.items[lower_case(values.cells[first + 1])].push_back(values.cells[first + 2]);
    }
    for (std::size_t row = 0; row < cut_rows; ++row) {
        const std::size_t first = row * 2;
        const auto device = devices.find(lower_case(cut.cells[first]));
        if (device != devices.end() && row_complete(cut, first, 2))
            device->second.holding_a_nul.push_back(cut.cells[first + 1]);
    }
    return true;
}

StartProperties::StartProperties(const std::vector<std::string> &devices)
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb || devices.empty())
        return;
    std::unique_ptr<StoredPropertiesByDevice> read;
    try {
        read = read_table(devices);
        // Its first use must not be an Init while the database is away.
        prepare_database_probe();
    } catch (Tango::DevFailed &) {
        // A database server without DbMySqlSelect (another implementation
        // of it), or one that failed to answer: each device asks it, and
        // says what failed.
        read.reset();
    }
    std::lock_guard<std::mutex> hold(table_mutex);
    table = std::move(read);
}

StartProperties::~StartProperties()
{
    std::lock_guard<std::mutex> hold(table_mutex);
    table.reset();
}

std::optional<StoredProperties> take_start_properties(const std::string &device)
{
    std::lock_guard<std::mutex> hold(table_mutex);
    if (!table)
        return std::nullopt;
    const auto entry = table->find(lower_case(device));
    if (entry == table->end())
        return std::nullopt;
    StoredProperties taken = std::move(entry->second);
    table->erase(entry);
    return taken;
}

}  // namespace Mensurex_ns
