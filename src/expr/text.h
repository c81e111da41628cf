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

}  // namespace mensurex
