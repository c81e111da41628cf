// What the device says changed in a remote attribute that came back, and
// which descriptions a write can use.
#include "device/remote/remote_description.h"

#include <gtest/gtest.h>

namespace {

using Mensurex_ns::RemoteDescription;

RemoteDescription described(int type, Tango::AttrDataFormat format, Tango::AttrWriteType writable)
{
    RemoteDescription description;
    description.data_type = type;
    description.format = format;
    description.writable = writable;
    return description;
}

TEST(RemoteDescriptionTest, ANamedChangeForEveryPartThatChangedAndNoneForTheSame)
{
    const RemoteDescription served = described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ_WRITE);
    struct Case {
        RemoteDescription now;
        const char *change;
    };
    const Case cases[] = {
        {served, ""},
        {described(Tango::DEV_LONG, Tango::SCALAR, Tango::READ_WRITE), "its type DevDouble became DevLong"},
        {described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ), "its write type READ_WRITE became READ"},
        {described(Tango::DEV_DOUBLE, Tango::SPECTRUM, Tango::READ_WRITE), "its format SCALAR became SPECTRUM"},
        {described(Tango::DEV_USHORT, Tango::SCALAR, Tango::WRITE),
         "its type DevDouble became DevUShort, its write type READ_WRITE became WRITE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Mensurex_ns::description_change(served, c.now), c.change);
        EXPECT_EQ(served == c.now, std::string(c.change).empty()) << c.change;
    }
}

TEST(RemoteDescriptionTest, OnlyAttributesThatTakeWritesCanBeWritten)
{
    EXPECT_TRUE(Mensurex_ns::accepts_writes(described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ_WRITE)));
    EXPECT_TRUE(Mensurex_ns::accepts_writes(described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::WRITE)));
    EXPECT_TRUE(Mensurex_ns::accepts_writes(described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ_WITH_WRITE)));
    EXPECT_FALSE(Mensurex_ns::accepts_writes(described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ)));
}

TEST(RemoteDescriptionTest, AReadingOfAnotherTypeDiffersAndAnEmptyOneSaysNothing)
{
    const RemoteDescription served = described(Tango::DEV_DOUBLE, Tango::SCALAR, Tango::READ_WRITE);
    // As a read gives them: a format as well as a type.
    Tango::DeviceAttribute same("x", 1.5);
    same.data_format = Tango::SCALAR;
    EXPECT_FALSE(Mensurex_ns::reading_differs(same, served));
    Tango::DeviceAttribute other("x", static_cast<Tango::DevLong>(2));
    other.data_format = Tango::SCALAR;
    EXPECT_TRUE(Mensurex_ns::reading_differs(other, served));
    Tango::DeviceAttribute spectrum("x", 1.5);
    spectrum.data_format = Tango::SPECTRUM;
    EXPECT_TRUE(Mensurex_ns::reading_differs(spectrum, served));
    Tango::DeviceAttribute empty;
    EXPECT_FALSE(Mensurex_ns::reading_differs(empty, served));
}

}  // namespace
