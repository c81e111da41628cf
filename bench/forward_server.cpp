// BenchForward: the smallest device server that presents a remote attribute
// through the library's own forwarded attribute, the yardstick for what the
// conversion device costs on top of plain forwarding.
//
// Each device has one forwarded attribute, "Value"; its root is taken from
// the attribute property __root_att in the Tango database, so this server
// needs a real database:
//
//   BenchForward <instance> [Tango options]

#include <tango.h>

#include <iostream>
#include <string>

namespace bench_forward {

class ForwardDevice : public Tango::Device_5Impl {
public:
    ForwardDevice(Tango::DeviceClass *cls, const std::string &name)
        : Tango::Device_5Impl(cls, name.c_str()) {
        init_device();
    }
    void init_device() override { set_state(Tango::ON); }
};

class ForwardClass : public Tango::DeviceClass {
public:
    explicit ForwardClass(std::string &name) : Tango::DeviceClass(name) {}

protected:
    void command_factory() override {}

    void attribute_factory(std::vector<Tango::Attr *> &attributes) override {
        // Owned by Tango from here on; the root comes from the database.
        attributes.push_back(new Tango::FwdAttr("Value"));
    }

    void device_factory(const Tango::DevVarStringArray *names) override {
        for (CORBA::ULong i = 0; i < names->length(); ++i) {
            std::string name((*names)[i].in());
            device_list.push_back(new ForwardDevice(this, name));
            export_device(device_list.back());
        }
    }
};

}  // namespace bench_forward

void Tango::DServer::class_factory() {
    static std::string class_name("BenchForward");
    add_class(new bench_forward::ForwardClass(class_name));
}

int main(int argc, char *argv[]) {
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
