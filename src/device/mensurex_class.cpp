#include "device/mensurex_class.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "device/checks/access_audit.h"
#include "device/checks/local_remote.h"
#include "device/class_rebuild.h"
#include "device/events/process_subscriptions.h"
#include "device/freed_memory.h"
#include "device/mensurex.h"
#include "device/remote/start_remotes.h"
#include "device/start_properties.h"
#include "device/threads/process_threads.h"
#include "device/value_attrib.h"
#include "mensurex/version.h"

namespace Mensurex_ns {

MensurexClass *MensurexClass::_instance = nullptr;

namespace {

// Far above a call the library bounds (a database or remote that is down
// answers within its timeouts): only a call stuck for good is left to the ORB.
constexpr std::chrono::seconds LONGEST_CALLS_AT_END{10};

bool core_info_enabled()
{
    // The null test comes first because the core logger may not be there yet; without it the level
    // test would follow a null pointer.
    return Tango::_core_logger != nullptr && Tango::_core_logger->is_info_enabled();
}

bool core_debug_enabled()
{
    return Tango::_core_logger != nullptr && Tango::_core_logger->is_debug_enabled();
}
}  // namespace

MensurexClass *MensurexClass::init(const char *name)
{
    if (_instance == nullptr) {
        std::string class_name(name);
        _instance = new MensurexClass(class_name);  // owned by Tango once registered
    }
    return _instance;
}

MensurexClass *MensurexClass::instance()
{
    if (_instance == nullptr) {
        std::cerr << "Class is not initialised !!" << std::endl;
        std::exit(-1);
    }
    return _instance;
}

MensurexClass::MensurexClass(std::string &name) : Tango::DeviceClass(name)
{
    if (core_info_enabled()) {
        auto stream = Tango::_core_logger->info_stream();
        stream << "Entering MensurexClass constructor";
        stream.flush();
    }
    // The running version, for any Tango client: DeviceProxy.info().dev_type.
    set_type((std::string("Mensurex ") + mensurex::VERSION).c_str());
    set_default_property();
    write_class_property();
    // From here the library's "starting" flag covers the rest of a restart
    // (one whose devices were all removed from the database has no devices to build).
    class_made();
    if (core_info_enabled()) {
        auto stream = Tango::_core_logger->info_stream();
        stream << "Leaving MensurexClass constructor";
        stream.flush();
    }
}

MensurexClass::~MensurexClass()
{
    // At the server's end the library destroys the ORB next: the remote
    // calls still running on waiting threads (hundreds, with polled devices
    // whose remote was killed) must leave it first, or the process ends
    // with SIGSEGV in omniORB instead of 0.
    if (Tango::Util::instance()->is_svr_shutting_down())
        waiting_threads().wait_until_idle(LONGEST_CALLS_AT_END);
    _instance = nullptr;
    device_property_defaults.clear();
    class_properties.clear();
}

// Adds nothing: State, Status and Init come from Tango's own DeviceClass.
void MensurexClass::command_factory() {}

void MensurexClass::attribute_factory(std::vector<Tango::Attr *> &att_list)
{
    auto *value = new ValueAttrib();  // owned by Tango's attribute list
    Tango::UserDefaultAttrProp value_prop;
    value_prop.set_label("Filter Position ");
    value_prop.set_description("Filter Position ");
    value->set_default_properties(value_prop);
    att_list.push_back(value);
}

void MensurexClass::device_factory(const Tango::DevVarStringArray *devlist_ptr)
{
    devices_being_built();
    try {
        build_devices(devlist_ptr);
    } catch (...) {
        devices_built();
        throw;
    }
    devices_built();
    return_freed_memory();
}

void MensurexClass::build_devices(const Tango::DevVarStringArray *devlist_ptr)
{
    std::vector<std::string> names;
    for (unsigned long i = 0; i < devlist_ptr->length(); i++)
        names.emplace_back((*devlist_ptr)[i].in());
    note_devices_to_build(names);
    // Until the last device is built: one reading of the database for them all.
    const StartProperties start_properties(names);
    const AccessServiceOfStart access_service;
    const StartRemotes remotes;
    // The devices of the start before were all deleted: forwarding may
    // reach devices again.
    process_subscriptions().reopen();
    for (unsigned long i = 0; i < devlist_ptr->length(); i++) {
        const char *name = (*devlist_ptr)[i].in();
        if (core_debug_enabled()) {
            auto stream = Tango::_core_logger->debug_stream();
            stream << "Device name : " << name;
            stream.flush();
        }
        device_list.push_back(new Mensurex(this, name));  // owned by the device list
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device_list.back());
        else
            export_device(device_list.back(), name);
    }
}

}  // namespace Mensurex_ns
