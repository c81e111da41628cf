// Lines on standard output that stay whole when several threads write.
#pragma once

#include <sstream>
#include <string>

namespace Mensurex_ns {

// Writes `text` and a line end to standard output in one piece, and flushes.
// Control characters are written escaped (escaped_text), so that no text of
// a property or of another process can end a line or drive the terminal.
// Request threads of different devices (and of one device under other
// serialisation models) print at the same time; a line written in several
// stream insertions would come out interleaved with another one.
void console_line(const std::string &text);

// Formats the arguments as one stream insertion each would (numbers in the
// stream's default format), then writes them as one line.
template <typename... Parts>
void console_line(const Parts &...parts)
{
    std::ostringstream line;
    (line << ... << parts);
    console_line(line.str());
}

}  // namespace Mensurex_ns
