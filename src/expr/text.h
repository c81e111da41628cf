// Operations on the engine's texts: byte strings compared exactly.
#pragma once

#include <string>

namespace mensurex {

std::string copy_text(const std::string &t);
// Characters start to end inclusive; empty when start < 0, end >= length or
// end < start.
std::string sub_text(const std::string &t, long start, long end);
// Inserts c before position p (p may equal the length); nothing happens when
// p is negative or beyond the length.
void insert_char(std::string &holder, long p, char c);
void delete_char(std::string &holder, long p);
bool same_text(const std::string &a, const std::string &b);
// True when name fits within t from p on and matches there.
bool text_at(const std::string &t, long p, const std::string &name);

}  // namespace mensurex
