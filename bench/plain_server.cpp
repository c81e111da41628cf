// BenchPlain: the smallest device server with a scalar double attribute of
// its own, "Value", read and written in memory. A request to it costs what a
// request to any cppTango server costs, with no remote call behind it: the
// yardstick for a Mensurex request that makes none ("hop", and reads from the
// polling cache).
//
//   BenchPlain <instance> [Tango options]

#include <tango.h>

#include <iostream>
#include <string>

namespace bench_plain {

class PlainDevice : public Tango::Device_5Impl {
public:
    PlainDevice(Tango::DeviceClass *cls, const std::string &name) : Tango::Device_5Impl(cls, name.c_str())
    {
        init_device();
    }
    void init_device() override { set_state(Tango::ON); }

    // Tango keeps the pointer until the reply is sent: the value lives here.
    double value = 0.0;
};

class ValueAttr : public Tango::Attr {
public:
    ValueAttr() : Tango::Attr("Value", Tango::DEV_DOUBLE, Tango::READ_WRITE) {}

    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override
    {
        attribute.set_value(&static_cast<PlainDevice *>(device)->value);
    }

    void write(Tango::DeviceImpl *device, Tango::WAttribute &attribute) override
    {
        attribute.get_write_value(static_cast<PlainDevice *>(device)->value);
    }
};

class PlainClass : public Tango::DeviceClass {
public:
    explicit PlainClass(std::string &name) : Tango::DeviceClass(name) {}

protected:
    void command_factory() override {}

    void attribute_factory(std::vector<Tango::Attr *> &attributes) override
    {
        // Owned by Tango from here on.
        attributes.push_back(new ValueAttr());
    }

    void device_factory(const Tango::DevVarStringArray *names) override
    {
        for (CORBA::ULong i = 0; i < names->length(); ++i) {
            std::string name((*names)[i].in());
            device_list.push_back(new PlainDevice(this, name));
            export_device(device_list.back());
        }
    }
};

}  // namespace bench_plain

void Tango::DServer::class_factory()
{
    static std::string class_name("BenchPlain");
    add_class(new bench_plain::PlainClass(class_name));
}

int main(int argc, char *argv[])
{
    try {
        Tango::Util *tango = Tango::Util::init(argc, argv);
        tango->server_init();
        std::cout << "Ready to accept request" << std::endl;
        tango->server_run();
        tango->server_cleanup();
    } catch (const Tango::DevFailed &e) {
        Tango::Except::print_exception(e);
        return 1;
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    return 0;
}
