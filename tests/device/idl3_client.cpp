// A client of the IDL-3 interface: writes and reads "Value" through the
// operations an IDL-3 client calls (write_attributes_3, read_attributes_3),
// which PyTango and DeviceProxy never choose for a server of a later
// version. Prints the value read and its quality.
//
//   idl3_client DEVICE VALUE
#include <tango.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::cerr << "usage: idl3_client DEVICE VALUE" << std::endl;
        return 2;
    }
    try {
        Tango::DeviceProxy proxy(argv[1]);
        Tango::Device_3_var device = Tango::Device_3::_narrow(proxy.get_device());
        if (CORBA::is_nil(device)) {
            std::cerr << "the device does not offer IDL 3" << std::endl;
            return 1;
        }

        Tango::AttributeValueList written;
        written.length(1);
        written[0].name = CORBA::string_dup("Value");
        Tango::DevVarDoubleArray setpoint;
        setpoint.length(1);
        setpoint[0] = std::atof(argv[2]);
        written[0].value <<= setpoint;
        written[0].dim_x = 1;
        written[0].dim_y = 0;
        written[0].quality = Tango::ATTR_VALID;
        written[0].time.tv_sec = 0;
        written[0].time.tv_usec = 0;
        written[0].time.tv_nsec = 0;
        device->write_attributes_3(written);

        Tango::DevVarStringArray names;
        names.length(1);
        names[0] = CORBA::string_dup("Value");
        Tango::AttributeValueList_3_var read = device->read_attributes_3(names, Tango::DEV);
        const Tango::DevVarDoubleArray *values = nullptr;
        if (read->length() != 1 || !(read[0].value >>= values) || values->length() < 1) {
            std::cerr << "no double in the reply" << std::endl;
            return 1;
        }
        std::cout << (*values)[0] << " quality " << read[0].quality << std::endl;
    } catch (CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    return 0;
}
