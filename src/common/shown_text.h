// Texts from properties and from other processes, made safe to show in a
// device's Status and on the console.
#pragma once

#include <cstddef>
#include <string>

namespace Mensurex_ns {

// The longest part of one echoed text that is shown; the rest is replaced
// by a mark that says how long the text was.
constexpr std::size_t SHOWN_TEXT_LIMIT = 1024;

// `text` with every control character written as an escape: "\n", "\r",
// "\t", "\xNN" for the other C0 controls and DEL, "\xc2\x9b" and the like
// for the C1 controls, which terminals obey too (encoded in UTF-8, or as a
// lone byte that is not part of a UTF-8 sequence). Printable texts, UTF-8
// and other 8-bit letters included, come back byte for byte; a backslash
// stays a backslash, so escaping an escaped text changes nothing more.
std::string escaped_text(const std::string &text);

// escaped_text(text), cut after its first `limit` bytes (never inside an
// escape or a UTF-8 character) and then marked with "...[N bytes in all]",
// N being the length of `text` itself.
std::string shown_text(const std::string &text, std::size_t limit = SHOWN_TEXT_LIMIT);

}  // namespace Mensurex_ns
