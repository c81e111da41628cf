#include "restart_gate.h"

#include "device/class_rebuild.h"
#include "restart_thread.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

namespace Mensurex_ns {

namespace {

// The library's class keeps a copy; it asks for a name it can refer to.
std::string &gate_name()
{
    static std::string name = "MensurexRestartGate";
    return name;
}

// A restart that has not rebuilt its devices by then is stuck: the
// shutdown goes ahead rather than never.
constexpr std::chrono::seconds LONGEST_WAIT{60};

}  // namespace

RestartGate::RestartGate() : Tango::DeviceClass(gate_name())
{
    for (long signo : {SIGTERM, SIGINT, SIGQUIT})
        register_signal(signo);
}

// The library marks the server as starting during the start-up (a signal
// then waits for the start to end) and during one restart; the class says
// when its devices are missing or being built; a restart's thread still
// starts the polling after that.
bool RestartGate::rebuilding()
{
    return Tango::Util::instance()->is_svr_starting() || rebuild_in_progress() || restart_in_progress();
}

void RestartGate::signal_handler(long)
{
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_WAIT;
    while (rebuilding() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (rebuilding())
        std::cout << "A restart did not end within " << LONGEST_WAIT.count() << " s: shutting down anyway"
                  << std::endl;
}

}  // namespace Mensurex_ns
