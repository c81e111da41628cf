#include "device/mensurex.h"

#include <new>

#include "device/console_line.h"
#include "device/database_probe.h"
#include "device/remote_link.h"
#include "expr/warnings.h"

namespace Mensurex_ns {

namespace {

// The reason and description of a failure's first error, as the device's
// statuses quote them.
struct FirstError {
    std::string reason = "UNKNOWN";
    std::string description;
};

FirstError first_error(const Tango::DevFailed &failure)
{
    FirstError first;
    if (failure.errors.length() > 0) {
        first.reason = failure.errors[0].reason.in();
        first.description = failure.errors[0].desc.in();
    }
    return first;
}

}  // namespace

Mensurex::Mensurex(Tango::DeviceClass *cl, std::string &name)
    : Tango::Device_5Impl(cl, name.c_str(), "A TANGO device", Tango::UNKNOWN, "Not initialised")
{
    init_device();
}

Mensurex::Mensurex(Tango::DeviceClass *cl, const char *name)
    : Tango::Device_5Impl(cl, name, "A TANGO device", Tango::UNKNOWN, "Not initialised")
{
    init_device();
}

Mensurex::Mensurex(Tango::DeviceClass *cl, const char *name, const char *description)
    : Tango::Device_5Impl(cl, name, description, Tango::UNKNOWN, "Not initialised")
{
    init_device();
}

Mensurex::~Mensurex()
{
    // Forwarding lets go of the device first: a forwarding thread may be
    // about to use what delete_device releases.
    detach_forwarding();
    delete_device();
}

// Releases what init_device built, so that a re-initialisation starts from
// nothing and memory stays flat over any number of Init commands. Each
// expression goes before the variable it refers to. The read buffer stays:
// init_device replaces it, and a read must find it even when a
// re-initialisation stopped early on a database failure.
void Mensurex::delete_device()
{
    stop_forwarding();
    read_enabled = false;
    write_enabled = false;
    read_expression.reset();
    write_expression.reset();
    read_variable.reset();
    write_variable.reset();
    read_proxy.reset();
    write_proxy.reset();
    read_guard.reset();
    write_guard.reset();
    remote_state_problem.clear();
}

void Mensurex::always_executed_hook() {}

void Mensurex::fail_initialisation(const std::string &status)
{
    set_status(status);
    set_state(Tango::FAULT);
    initialisation_failed = true;
}

void Mensurex::fail_configuration(const std::string &status)
{
    read_enabled = false;
    write_enabled = false;
    fail_initialisation(status);
}

// Builds the proxy of each direction whose attribute name is set. The name
// whose proxy is being built is kept in `proxy_name` for the messages of a
// failure.
void Mensurex::connect_proxies(std::string &proxy_name)
{
    if (!attributeName_read.empty()) {
        proxy_name = attributeName_read;
        read_proxy = connect_attribute(proxy_name, remote_timeout_ms);
        read_enabled = true;
        console_line("connected to ", proxy_name, " for reading");
    } else {
        read_enabled = false;
        console_line("NOT connected to ");
    }
    if (!attributeName_write.empty()) {
        proxy_name = attributeName_write;
        write_proxy = connect_attribute(proxy_name, remote_timeout_ms);
        write_enabled = true;
        console_line("connected to ", proxy_name, " for writing");
    } else {
        write_enabled = false;
        console_line("NOT connected to ");
    }
}

// Fetches the properties; when the database cannot be asked (its host cut
// off, for instance), reports it and returns false. The device then serves
// nothing rather than a configuration that may not be the one asked for:
// an Init is how an operator applies new properties.
bool Mensurex::read_properties_or_report()
{
    try {
        require_database_answer(remote_timeout_ms);
        get_device_property();
        return true;
    } catch (Tango::DevFailed &e) {
        ERROR_STREAM << e << std::endl;
        const FirstError error = first_error(e);
        const std::string status = "Initialization error [" + error.reason +
                                   " caught while reading the device properties from the Tango database: " +
                                   error.description + "]";
        console_line(status);
        fail_configuration(status);
        return false;
    }
}

// Bounds the calls of each proxy by the remote timeout and gives each
// remote device one guard: a device that stopped answering a read will not
// answer a write either.
void Mensurex::guard_remotes()
{
    if (read_proxy) {
        bound_remote_calls(*read_proxy, remote_timeout_ms);
        read_guard = std::make_shared<RemoteGuard>(attributeName_read, remote_timeout_ms);
    }
    if (write_proxy) {
        bound_remote_calls(*write_proxy, remote_timeout_ms);
        const bool same_device =
            read_guard && device_of_attribute(attributeName_read) == device_of_attribute(attributeName_write);
        write_guard = same_device ? read_guard : std::make_shared<RemoteGuard>(attributeName_write, remote_timeout_ms);
    }
}

// Builds the proxies; on failure reports it, disables both directions and
// returns false. Every refusal of a proxy is a problem of this device's
// configuration or of its remote device, never a reason to fail the
// device's construction and take the whole server down.
bool Mensurex::connect_or_report()
{
    std::string proxy_name;
    try {
        connect_proxies(proxy_name);
        guard_remotes();
        return true;
    } catch (std::bad_alloc &) {
        ERROR_STREAM << "std::bad_alloc caught during AttributeProxy initialisation" << std::endl;
        fail_configuration(
            "Initialization error [OUT_OF_MEMORY exception caught while initializing DeviceProxy]");
        console_line("Initialization error [OUT_OF_MEMORY exception caught while initializing DeviceProxy : ", proxy_name, "]");
    } catch (Tango::ConnectionFailed &e) {
        ERROR_STREAM << static_cast<const Tango::DevFailed &>(e) << std::endl;
        fail_configuration(
            "Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy]");
        console_line("Initialization error [TANGO_CONNECTION_FAILED caught while initializing DeviceProxy: ", proxy_name, "]");
    } catch (Tango::WrongNameSyntax &e) {
        ERROR_STREAM << static_cast<const Tango::DevFailed &>(e) << std::endl;
        fail_configuration(
            "Initialization error [TANGO_WRONG_NAME_SYNTAX_ERROR caught while initializing DeviceProxy]");
    } catch (Tango::DevFailed &e) {
        // E.g. a remote device that the database does not define.
        ERROR_STREAM << static_cast<const Tango::DevFailed &>(e) << std::endl;
        const FirstError error = first_error(e);
        fail_configuration("Initialization error [" + error.reason + " caught while initializing DeviceProxy: " +
                           error.description + "]");
        console_line("Initialization error [", error.reason, " caught while initializing DeviceProxy: ", proxy_name,
                     "]");
    }
    return false;
}

// Parses one direction's expression over its own variable; false when the
// engine finds the text unusable. The texts go to the engine whole, however
// long they are.
bool Mensurex::build_direction(const std::string &text, double *input,
                               std::unique_ptr<mensurex::Variable> &variable,
                               std::unique_ptr<mensurex::Expression> &expression)
{
    variable = std::make_unique<mensurex::Variable>(variable_name.c_str(), input);
    mensurex::Variable *const variables[] = {variable.get()};
    expression = std::make_unique<mensurex::Expression>(text.c_str(), 1, variables, 0, nullptr);
    // Legal but likely not meant (log10(x) is log(10*x)): logged, never refused.
    const char *const property = &text == &expression_read ? "Expression_read" : "Expression_write";
    for (const mensurex::ExpressionWarning &warning : mensurex::expression_warnings(text, 1, variables, 0, nullptr))
        WARN_STREAM << property << ": " << mensurex::warning_line(warning) << std::endl;
    if (!expression->has_error(nullptr))
        return true;
    console_line("expression ", text, " is not valid...");
    fail_initialisation("expression " + text + " is not valid");
    return false;
}

void Mensurex::init_device()
{
    INFO_STREAM << "Mensurex::Mensurex() create device " << device_name << std::endl;

    // Every run starts where construction started, so that a successful
    // re-initialisation does not keep reporting an earlier failure.
    set_state(Tango::UNKNOWN);
    set_status("Not initialised");
    initialisation_failed = false;
    // Tango's Init has done this already; the first run and any other
    // caller get the same clean start.
    delete_device();

    read_value_buffer = std::make_unique<double>(0.0);
    if (!read_properties_or_report())
        return;

    std::string timeout_problem;
    if (!parse_remote_timeout(remote_timeout, remote_timeout_ms, timeout_problem)) {
        console_line(timeout_problem);
        fail_configuration(timeout_problem);
        return;
    }

    if (!connect_or_report())
        return;

    if (variable_name.empty()) {
        console_line("Variable Name properties is missing...");
        fail_configuration("Variable_name properties is missing...");
        return;
    }
    if (expression_read.empty()) {
        console_line("expression for reading properties is missing...");
        fail_configuration("expression_read for reading properties is missing...");
        return;
    }
    console_line(variable_name, " will be used for reading expression : ", expression_read);
    if (expression_write.empty()) {
        console_line("expression for writing properties is missing...");
        fail_configuration("expression_write for writing properties is missing...");
        return;
    }
    console_line(variable_name, " will be used for writing expression : ", expression_write);

    if (read_enabled)
        read_enabled = build_direction(expression_read, &read_input, read_variable, read_expression);
    if (write_enabled)
        write_enabled = build_direction(expression_write, &write_input, write_variable, write_expression);
    if (read_enabled)
        start_forwarding();
}

// A remote device that cannot be asked is a failure of this device too.
// One that does not answer in time is named in the status.
Tango::DevState Mensurex::remote_state(Tango::AttributeProxy &proxy, RemoteGuard &guard)
{
    try {
        const Tango::DevState state = guard.run_repeatable("a state request", "", [&] { return proxy.state(); });
        remote_state_problem.clear();
        return state;
    } catch (Tango::DevFailed &e) {
        const FirstError error = first_error(e);
        const bool timed_out = error.reason == "MENSUREX_REMOTE_TIMEOUT";
        remote_state_problem = timed_out ? error.description : std::string();
        return Tango::FAULT;
    }
}

Tango::DevState Mensurex::dev_state()
{
    (void)Tango::DeviceImpl::dev_state();
    DEBUG_STREAM << "Mensurex::dev_state(): entering... !" << std::endl;

    if (initialisation_failed)
        return Tango::FAULT;
    if (read_proxy) {
        const Tango::DevState read_side = remote_state(*read_proxy, *read_guard);
        if (read_side != Tango::ON || !write_proxy)
            return read_side;
    }
    if (write_proxy)
        return remote_state(*write_proxy, *write_guard);
    return get_state();
}

Tango::ConstDevString Mensurex::dev_status()
{
    if (!initialisation_failed && !remote_state_problem.empty())
        return remote_state_problem.c_str();
    return Tango::DeviceImpl::dev_status();
}

}  // namespace Mensurex_ns
