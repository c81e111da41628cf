#include "restart_command.h"

#include <chrono>
#include <memory>
#include <string>

#include "restart_thread.h"

namespace Mensurex_ns {

namespace {

constexpr char MENSUREX_RESTART_IN_PROGRESS[] = "MENSUREX_RESTART_IN_PROGRESS";
// Below a client's default timeout of 3 s, so that the client hears the
// refusal rather than a timeout.
constexpr std::chrono::milliseconds RESTART_WAIT{2500};

class GuardedRestart : public Tango::Command {
public:
    explicit GuardedRestart(Tango::Command *library_command)
        : Tango::Command(library_command->get_name(), library_command->get_in_type(),
                         library_command->get_out_type(), library_command->get_in_type_desc(),
                         library_command->get_out_type_desc(), library_command->get_disp_level()),
          library_command(library_command)
    {
    }

    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &in_any) override
    {
        return library_command->is_allowed(device, in_any);
    }

    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in_any) override
    {
        if (!wait_for_restart_end(RESTART_WAIT))
            Tango::Except::throw_exception(
                MENSUREX_RESTART_IN_PROGRESS,
                "The server is still starting the polling of its devices, at its start or at the previous RestartServer: "
                "try again once it is over",
                "RestartServer");
        restart_requested();
        try {
            return library_command->execute(device, in_any);
        } catch (...) {
            // No restart thread was started: nothing will end the restart.
            restart_not_started();
            throw;
        }
    }

private:
    std::unique_ptr<Tango::Command> library_command;
};

}  // namespace

void guard_restart_command(Tango::DeviceClass &admin_class)
{
    for (Tango::Command *&command : admin_class.get_command_list()) {
        if (command->get_lower_name() != "restartserver" || dynamic_cast<GuardedRestart *>(command) != nullptr)
            continue;
        command = new GuardedRestart(command);  // owned by the class's list, as the library's was
    }
}

}  // namespace Mensurex_ns
