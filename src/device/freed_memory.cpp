#include "device/freed_memory.h"

#include <malloc.h>

namespace Mensurex_ns {

void return_freed_memory()
{
    // Walks every arena and releases its free pages, not only the top of
    // the main heap. Called after every build of the devices, the first
    // start's included: there it gives back the start's own garbage.
    malloc_trim(0);
}

}  // namespace Mensurex_ns
