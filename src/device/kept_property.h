// A device property removed from the database keeps the value of the last
// initialisation (a restart would then drop it): what the device says
// about it, so that nobody believes a removed property is no longer used.
#pragma once

#include <string>

namespace Mensurex_ns {

struct KeptProperty {
    std::string name;
    std::string value;
};

// The sentence of the log and of Status that names the property, the value
// kept, and how to clear it.
std::string kept_property_notice(const KeptProperty &kept);

}  // namespace Mensurex_ns
