// The properties of every device that a start of the server builds, read
// from the database in two queries for them all before the first device is
// built, in place of a probe and two queries per device: on MariaDB those
// were most of the start of a server of thousands of devices.
//
// Not libtango's start-up cache of the server's data: the start-up thread
// frees that one while the devices already answer requests (an Init during
// the start read the freed cache), and one value holding a NUL shifts the
// values of every device after it there. This table is the server's own,
// and each device's values in it are taken once, by the device's
// construction: any Init after that asks the database, as it always did.
#pragma once

#include <tango.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Mensurex_ns {

// One device's values as the database holds them: each property's items
// in their order, by the property's lower-cased name (the database matches
// names without regard to case), and the names of the device's properties
// whose value holds a NUL character, which the database cuts there.
struct StoredProperties {
    std::map<std::string, std::vector<std::string>> items;
    std::vector<std::string> holding_a_nul;
};

// By lower-cased device name.
using StoredPropertiesByDevice = std::map<std::string, StoredProperties>;

// The answer of DbMySqlSelect: a validity flag per cell, then the number of
// rows and of fields; the cells row by row.
struct SelectAnswer {
    std::vector<Tango::DevLong> flags;
    std::vector<std::string> cells;
};

// Adds to `devices` the rows (device, name, value) of `values`, in their
// order, and the rows (device, name) of `cut`; rows of devices that are not
// in `devices` are left out. False, with `devices` unusable, when either
// answer is not a table of that many fields (the caller then asks per
// device). A row with a NULL cell is skipped, as the per-device query skips it.
bool add_stored_rows(const SelectAnswer &values, const SelectAnswer &cut, StoredPropertiesByDevice &devices);

// While it lives, the devices of a start named at its construction take
// their values from one reading of the database. Made by the class's device
// factory around the building of its devices; on a file database, or a
// database server without DbMySqlSelect, or when the reading fails, it holds
// nothing and every device asks the database itself.
class StartProperties {
public:
    explicit StartProperties(const std::vector<std::string> &devices);
    ~StartProperties();
    StartProperties(const StartProperties &) = delete;
    StartProperties &operator=(const StartProperties &) = delete;
};

// The values that the start read for `device`, removed from the table; none
// once they were taken, outside a start, or when the start could not read
// them. Any thread.
std::optional<StoredProperties> take_start_properties(const std::string &device);

}  // namespace Mensurex_ns
