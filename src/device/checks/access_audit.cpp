#include "device/checks/access_audit.h"

#include <tango.h>

#include <optional>

#include "device/remote/call_bounds.h"

namespace Mensurex_ns {

namespace {

constexpr const char ACCESS_SERVICE[] = "AccessControl/tango:";

// The service's name as the start in progress found it: filled by the
// first initialisation of the start that asked.
StartKept<std::optional<std::string>> of_start;

// The access control device that the database names in the free property
// CtrlSystem/Services, as Tango's clients find it; "" when there is none.
std::string access_control_device_in_database()
{
    Tango::DbData services{Tango::DbDatum("Services")};
    Tango::Util::instance()->get_database()->get_property("CtrlSystem", services);
    std::vector<std::string> entries;
    if (services[0].is_empty() || !(services[0] >> entries))
        return std::string();
    const std::string prefix = ACCESS_SERVICE;
    for (const std::string &entry : entries)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
    return std::string();
}

std::string access_control_device()
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return std::string();
    std::optional<std::string> found_earlier;
    const bool for_start = of_start.during_start([&](const std::optional<std::string> &kept) { found_earlier = kept; });
    if (found_earlier)
        return *found_earlier;
    const std::string found = access_control_device_in_database();
    if (for_start)
        of_start.during_start([&](std::optional<std::string> &kept) { kept = found; });
    return found;
}

std::vector<std::string> strings_of(Tango::DeviceData &&data)
{
    std::vector<std::string> values;
    data >> values;
    return values;
}

bool may_write(Tango::DeviceProxy &service, const std::string &user, const std::string &address,
               const std::string &device)
{
    Tango::DeviceData question;
    std::vector<std::string> words{user, address, device};
    question << words;
    std::string answer;
    service.command_inout("GetAccess", question) >> answer;
    return answer == "write";
}

}  // namespace

AccessServiceOfStart::AccessServiceOfStart() : StartScope(of_start) {}

std::string address_admitted_by(const std::string &pattern)
{
    std::string address = pattern;
    for (char &c : address)
        if (c == '*')
            c = '1';
    return address;
}

std::vector<DeputyWriter> deputy_writers(const std::string &device, const std::string &remote_device,
                                         long timeout_ms)
{
    std::vector<DeputyWriter> writers;
    std::string service_name = access_control_device();
    if (service_name.empty())
        return writers;
    Tango::DeviceProxy service(service_name);
    bound_remote_calls(service, timeout_ms);
    for (std::string &user : strings_of(service.command_inout("GetUsers"))) {
        Tango::DeviceData asked;
        asked << user;
        for (const std::string &pattern : strings_of(service.command_inout("GetAddressByUser", asked))) {
            const std::string address = address_admitted_by(pattern);
            if (may_write(service, user, address, device) && !may_write(service, user, address, remote_device))
                writers.push_back({user, pattern});
        }
    }
    return writers;
}

std::string deputy_list(const std::vector<DeputyWriter> &writers)
{
    std::string text;
    for (const DeputyWriter &writer : writers)
        text += (text.empty() ? "" : ", ") + writer.user + " (from " + writer.address + ")";
    return text;
}

}  // namespace Mensurex_ns
