// The one class this server offers. Tango calls this function from inside
// its library, so the executable exports it (see CMakeLists.txt).
#include <tango.h>

#include "device/mensurex_class.h"

void Tango::DServer::class_factory()
{
    add_class(Mensurex_ns::MensurexClass::init("Mensurex"));
}
