// Test helpers: the one-character edits in which the parser's passes are
// defined. The passes themselves build each rewritten text in one sweep;
// the tests check them against the passes written out with these edits.
#pragma once

#include <string>

namespace mensurex::testing {

// Inserts c before position p (p may equal the length); nothing happens when
// p is negative or beyond the length.
inline void insert_char(std::string &holder, long p, char c) {
    if (p < 0 || p > static_cast<long>(holder.size())) return;
    holder.insert(static_cast<size_t>(p), 1, c);
}

// Removes the character at p; a position outside the text names no
// character, so nothing is removed then.
inline void delete_char(std::string &holder, long p) {
    if (p < 0 || p >= static_cast<long>(holder.size())) return;
    holder.erase(static_cast<size_t>(p), 1);
}

}  // namespace mensurex::testing
