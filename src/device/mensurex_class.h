// The Mensurex device class: its attribute, its properties and its devices.
#pragma once

#include <tango.h>

#include <string>
#include <vector>

namespace Mensurex_ns {

class MensurexClass : public Tango::DeviceClass {
public:
    // The single class object, created on the first call; later calls
    // return it unchanged and ignore the name.
    static MensurexClass *init(const char *name);
    // The class object; ends the process when there is none. Nothing in
    // this server calls it: kept as the class's documented access.
    static MensurexClass *instance();

    ~MensurexClass() override;

    Tango::DbDatum get_class_property(std::string &name);
    Tango::DbDatum get_default_device_property(std::string &name);

    // Nothing fills it: the class-level fallback of the properties is
    // documented, and never applies.
    std::vector<Tango::DbDatum> class_properties;
    std::vector<Tango::DbDatum> device_property_defaults;

protected:
    explicit MensurexClass(std::string &name);

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &att_list) override;
    void device_factory(const Tango::DevVarStringArray *devlist_ptr) override;

private:
    void set_default_property();
    void write_class_property();

    static MensurexClass *_instance;
};

}  // namespace Mensurex_ns
