#include "device/checks/configuration_check.h"

#include "common/shown_text.h"
#include "device/remote/timeout_property.h"
#include "device/checks/statuses.h"

namespace Mensurex_ns {

namespace {

std::optional<Refusal> refusal_of_length(const char *property, const std::string &text)
{
    if (text.size() <= MAX_EXPRESSION_BYTES)
        return std::nullopt;
    const std::string status = std::string(property) + " is " + std::to_string(text.size()) +
                               " bytes long: an expression may be at most " + std::to_string(MAX_EXPRESSION_BYTES) +
                               " bytes";
    return Refusal{status, status};
}

// A remote that this server serves itself is called on the caller's own
// thread, holding the caller's monitor, with no timeout: a chain of them
// that comes back to the device never ends (the server dies of it or hangs
// for good), and even a chain that ends elsewhere cannot be bounded by
// Remote_timeout. Both are refused before any call is made.
std::optional<Refusal> refusal_of_local(const LocalRemote &local)
{
    if (local.attribute_name.empty())
        return std::nullopt;
    const std::string remote = shown_text(local.attribute_name);
    const std::string status = local.loop.empty() ? local_remote_status(remote, local.served_by)
                                                  : remote_loop_status(remote, chain_text(local.loop));
    return Refusal{status, status, true};
}

}  // namespace

std::optional<Refusal> refusal_before_connecting(const Configuration &configuration, long &timeout_ms,
                                                 const std::function<LocalRemote()> &local_remote)
{
    std::string timeout_problem;
    if (!parse_remote_timeout(configuration.remote_timeout, timeout_ms, timeout_problem))
        return Refusal{timeout_problem, timeout_problem};
    if (auto refusal = refusal_of_length("Expression_read", configuration.expression_read))
        return refusal;
    if (auto refusal = refusal_of_length("Expression_write", configuration.expression_write))
        return refusal;
    return refusal_of_local(local_remote());
}

std::optional<Refusal> refusal_of_expressions(const Configuration &configuration,
                                              const std::function<void(const std::string &)> &echo)
{
    if (configuration.variable_name.empty())
        return Refusal{VARIABLE_NAME_MISSING_STATUS, "Variable Name properties is missing..."};
    const std::string variable = shown_text(configuration.variable_name);
    if (configuration.expression_read.empty())
        return Refusal{EXPRESSION_READ_MISSING_STATUS, "expression for reading properties is missing..."};
    echo(variable + " will be used for reading expression : " + shown_text(configuration.expression_read));
    if (configuration.expression_write.empty())
        return Refusal{EXPRESSION_WRITE_MISSING_STATUS, "expression for writing properties is missing..."};
    echo(variable + " will be used for writing expression : " + shown_text(configuration.expression_write));
    return std::nullopt;
}

}  // namespace Mensurex_ns
