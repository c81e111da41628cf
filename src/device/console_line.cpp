#include "device/console_line.h"

#include <iostream>
#include <mutex>

#include "common/shown_text.h"

namespace Mensurex_ns {

void console_line(const std::string &text)
{
    static std::mutex console;
    std::lock_guard<std::mutex> hold(console);
    std::cout << escaped_text(text) << std::endl;
}

}  // namespace Mensurex_ns
