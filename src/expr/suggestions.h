// Names a mistyped word was probably meant to be: the known names nearest to
// it by edit distance, for a "did you mean" after an unknown name.
#pragma once

#include <string>
#include <vector>

namespace mensurex {

// The optimal string alignment distance: insertions, deletions,
// substitutions and swaps of two neighbouring characters each cost one.
long edit_distance(const std::string &a, const std::string &b);

// The candidates close enough to word to be worth suggesting, nearest first
// (at most three, no repeats, never word itself). Close enough means a
// distance of at most (|word| + |candidate| + 3) / 6: one edit for short
// names, two from about six characters on, and nothing for a one-letter
// word (every other letter is one edit away). Among equally near names,
// those that begin with word's first letter come first, then by name.
std::vector<std::string> nearest_names(const std::string &word, const std::vector<std::string> &candidates);

// Every word the language itself knows: the built-in functions' keywords
// and the names of pi.
std::vector<std::string> builtin_words();

// "'sin'", "'sin' or 'ln'", "'sin', 'ln' or 'tan'"; empty for no names.
std::string quoted_alternatives(const std::vector<std::string> &names);

}  // namespace mensurex
