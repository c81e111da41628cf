#include "device/remote/timeout_property.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "common/shown_text.h"

namespace Mensurex_ns {

namespace {

// More digits than a long holds cannot be a valid timeout, and strtol would
// clip them.
constexpr std::size_t MAX_TIMEOUT_DIGITS = 18;

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool parse_remote_timeout(const std::string &text, long &milliseconds, std::string &problem)
{
    const std::string value = trimmed(text);
    if (value.empty()) {
        milliseconds = DEFAULT_REMOTE_TIMEOUT_MS;
        return true;
    }
    bool digits_only = value.size() <= MAX_TIMEOUT_DIGITS;
    for (char c : value)
        digits_only = digits_only && std::isdigit(static_cast<unsigned char>(c));
    const long parsed = digits_only ? std::strtol(value.c_str(), nullptr, 10) : 0;
    if (digits_only && parsed >= MIN_REMOTE_TIMEOUT_MS && parsed <= MAX_REMOTE_TIMEOUT_MS) {
        milliseconds = parsed;
        return true;
    }
    std::ostringstream status;
    status << "Remote_timeout " << shown_text(text)
           << " is not valid: give the milliseconds that one remote call may take, a whole number from "
           << MIN_REMOTE_TIMEOUT_MS << " to " << MAX_REMOTE_TIMEOUT_MS;
    problem = status.str();
    return false;
}

}  // namespace Mensurex_ns
