// The one lower-casing of names: Tango compares device and attribute names
// without regard to case.
#pragma once

#include <string>

namespace Mensurex_ns {

// `text` in lower case (ASCII letters only), as Tango compares device names.
std::string lower_case(std::string text);

}  // namespace Mensurex_ns
