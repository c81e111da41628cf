// The reasons of the errors that a read or write of "Value" fails with,
// named once, as Tango names its own (API_*): the device compares them, and
// clients may.
#pragma once

namespace Mensurex_ns {

// The remote attribute is not a scalar.
constexpr char MENSUREX_NOT_A_SCALAR[] = "MENSUREX_NOT_A_SCALAR";
// The remote attribute's data type is not one the device converts.
constexpr char MENSUREX_UNSUPPORTED_TYPE[] = "MENSUREX_UNSUPPORTED_TYPE";
// The remote reading holds no value (quality ATTR_INVALID).
constexpr char MENSUREX_NO_VALUE[] = "MENSUREX_NO_VALUE";
// A written value does not fit the remote's data type.
constexpr char MENSUREX_OUT_OF_RANGE[] = "MENSUREX_OUT_OF_RANGE";
// A written value, or what the write expression made of it, is no number.
constexpr char MENSUREX_INVALID_VALUE[] = "MENSUREX_INVALID_VALUE";
// The remote did not answer within Remote_timeout.
constexpr char MENSUREX_REMOTE_TIMEOUT[] = "MENSUREX_REMOTE_TIMEOUT";
// The direction asked for is out of service: the device is in FAULT.
constexpr char MENSUREX_DEVICE_FAULT[] = "MENSUREX_DEVICE_FAULT";
// The device has no remote attribute to write (AttributeName_write empty).
constexpr char MENSUREX_NOT_WRITABLE[] = "MENSUREX_NOT_WRITABLE";

}  // namespace Mensurex_ns
