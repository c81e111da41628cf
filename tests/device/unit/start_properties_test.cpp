// The start's one reading of its devices' properties: DbMySqlSelect's
// answers turned into each device's values, as the per-device query gives
// them, and answers of another shape refused (each device then asks).
#include "device/start_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Mensurex_ns::add_stored_rows;
using Mensurex_ns::SelectAnswer;
using Mensurex_ns::StoredPropertiesByDevice;

// An answer of `fields` columns, every cell set unless it is listed in `null_cells`.
SelectAnswer answer(std::size_t fields, const std::vector<std::string> &cells,
                    const std::vector<std::size_t> &null_cells = {})
{
    SelectAnswer made;
    made.cells = cells;
    made.flags.assign(cells.size(), 1);
    for (const std::size_t cell : null_cells)
        made.flags[cell] = 0;
    made.flags.push_back(static_cast<Tango::DevLong>(cells.size() / fields));
    made.flags.push_back(static_cast<Tango::DevLong>(fields));
    return made;
}

StoredPropertiesByDevice devices_of_the_start()
{
    StoredPropertiesByDevice devices;
    devices["lab/conv/1"];
    devices["lab/conv/2"];
    return devices;
}

TEST(StartPropertiesTest, EachDeviceGetsItsOwnItemsInTheirOrderAndItsCutValues)
{
    StoredPropertiesByDevice devices = devices_of_the_start();
    const SelectAnswer values = answer(3, {"Lab/Conv/1", "Expression_read", "atan(x",   //
                                           "lab/conv/1", "Expression_read", "1)",       //
                                           "lab/conv/1", "variable_name", "x",          //
                                           "lab/conv/2", "Variable_name", "y",          //
                                           "lab/other/9", "Variable_name", "z",         //
                                           "lab/conv/2", "Expression_read", "lost"},
                                       {17});
    const SelectAnswer cut = answer(2, {"lab/conv/2", "Expression_write", "lab/other/9", "Variable_name"});
    ASSERT_TRUE(add_stored_rows(values, cut, devices));

    ASSERT_EQ(devices.size(), 2u) << "a device of another server joined the table";
    const auto &first = devices.at("lab/conv/1");
    EXPECT_EQ(first.items.at("expression_read"), (std::vector<std::string>{"atan(x", "1)"}));
    EXPECT_EQ(first.items.at("variable_name"), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(first.holding_a_nul.empty());
    const auto &second = devices.at("lab/conv/2");
    EXPECT_EQ(second.items.at("variable_name"), (std::vector<std::string>{"y"}));
    EXPECT_EQ(second.items.count("expression_read"), 0u) << "a row with a NULL value was taken";
    EXPECT_EQ(second.holding_a_nul, (std::vector<std::string>{"Expression_write"}));
}

TEST(StartPropertiesTest, AnAnswerOfAnotherShapeIsRefused)
{
    const SelectAnswer no_cut = answer(2, {});
    struct Case {
        const char *what;
        SelectAnswer values;
        SelectAnswer cut;
    };
    SelectAnswer short_of_a_cell = answer(3, {"lab/conv/1", "Variable_name", "x"});
    short_of_a_cell.cells.pop_back();
    SelectAnswer no_counts;
    no_counts.cells = {"lab/conv/1"};
    no_counts.flags = {1};
    SelectAnswer a_flag_short = answer(3, {"lab/conv/1", "Variable_name", "x"});
    a_flag_short.flags.erase(a_flag_short.flags.begin());
    SelectAnswer more_rows_than_cells = answer(3, {"lab/conv/1", "Variable_name", "x"});
    more_rows_than_cells.flags[more_rows_than_cells.flags.size() - 2] = 2;
    const std::vector<Case> cases{
        {"values of two fields", answer(2, {"lab/conv/1", "Variable_name"}), no_cut},
        {"cut values of three fields", answer(3, {}), answer(3, {"lab/conv/1", "Variable_name", "x"})},
        {"a cell missing", short_of_a_cell, no_cut},
        {"no counts at the end", no_counts, no_cut},
        {"more rows counted than cells", more_rows_than_cells, no_cut},
        {"a cell without its flag", a_flag_short, no_cut},
    };
    for (const Case &c : cases) {
        StoredPropertiesByDevice devices = devices_of_the_start();
        EXPECT_FALSE(add_stored_rows(c.values, c.cut, devices)) << c.what;
    }
    StoredPropertiesByDevice devices = devices_of_the_start();
    EXPECT_TRUE(add_stored_rows(answer(3, {}), no_cut, devices)) << "no property set at all";
}

}  // namespace
