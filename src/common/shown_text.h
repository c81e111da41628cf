// Texts from properties and from other processes, made safe to show in a
// device's Status, on the console and in its log.
#pragma once

#include <cstddef>
#include <string>

namespace Mensurex_ns {

// The longest part of one echoed text that is shown; the rest is replaced
// by a mark that says how long the text was.
constexpr std::size_t SHOWN_TEXT_LIMIT = 1024;
// The longest log message: one line holds a few shown texts (a failure's
// errors, each cut at SHOWN_TEXT_LIMIT) and what the device says of them.
constexpr std::size_t LOG_LINE_LIMIT = 8192;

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

// shown_text(text, limit) for a log message, which a logging target may
// write into XML (Tango's "file::" targets put it in a CDATA section): a
// "]]>" is written "]]\x3e", so that no text ends the section and forges an
// event of its own, and a byte that is not part of a UTF-8 character is
// escaped too, since it would make the file no XML at all.
std::string logged_text(const std::string &text, std::size_t limit = LOG_LINE_LIMIT);

}  // namespace Mensurex_ns
