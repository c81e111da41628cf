#include "device/kept_property.h"

#include "device/shown_text.h"

namespace Mensurex_ns {

std::string kept_property_notice(const KeptProperty &kept)
{
    return kept.name + " was removed from the database: the device keeps its value of the last initialisation, \"" +
           shown_text(kept.value) + "\"; set " + kept.name + " empty to clear it.";
}

}  // namespace Mensurex_ns
