// Operations on the engine's texts: byte strings compared exactly.
#pragma once

#include <string>

namespace mensurex {

// Characters start to end inclusive; empty when start < 0, end >= length or
// end < start.
std::string sub_text(const std::string &t, long start, long end);
bool same_text(const std::string &a, const std::string &b);
// True when name fits within t from p on and matches there.
bool text_at(const std::string &t, long p, const std::string &name);

// How ascii_shown counts its limit: bytes of the text taken, or bytes of
// the result.
enum class Cut { text_bytes, shown_bytes };
// `text` for a terminal or a log, in printable ASCII: every other byte
// written as \xNN, cut once `limit` bytes are reached (counted as `cut`
// says) and then ended with "...".
std::string ascii_shown(const std::string &text, size_t limit, Cut cut = Cut::text_bytes);

}  // namespace mensurex
