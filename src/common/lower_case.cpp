#include "common/lower_case.h"

#include <algorithm>
#include <cctype>

namespace Mensurex_ns {

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace Mensurex_ns
