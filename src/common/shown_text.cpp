#include "common/shown_text.h"

#include <cstdio>
#include <string_view>

namespace Mensurex_ns {

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character that starts at `at`, or 0
// when none starts there. Overlong forms, surrogates and code points above
// U+10FFFF are not well formed.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned long code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte))
            return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF)
        return 0;
    return length;
}

void append_hex(std::string &out, unsigned char byte)
{
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

// For a log message: the escapes that keep XML whole, beside the others.
enum class Target { display, log };

bool ends_a_cdata_section(const std::string &out, unsigned char byte)
{
    return byte == '>' && out.size() >= 2 && out.compare(out.size() - 2, 2, "]]") == 0;
}

// Appends the escaped form of the character at `at` and returns the number
// of bytes of `text` it took.
std::size_t append_escaped(std::string &out, std::string_view text, std::size_t at, Target target = Target::display)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        switch (byte) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F || (target == Target::log && ends_a_cdata_section(out, byte)))
                append_hex(out, byte);
            else
                out += static_cast<char>(byte);
        }
        return 1;
    }
    const std::size_t length = utf8_length(text, at);
    if (length == 0) {
        // Not UTF-8: a letter of an 8-bit character set, shown as it is,
        // unless an 8-bit terminal would take it for a C1 control.
        if (byte <= 0x9F || target == Target::log)
            append_hex(out, byte);
        else
            out += static_cast<char>(byte);
        return 1;
    }
    const bool c1_control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    for (std::size_t i = 0; i < length; ++i) {
        if (c1_control)
            append_hex(out, static_cast<unsigned char>(text[at + i]));
        else
            out += text[at + i];
    }
    return length;
}

std::string cut_text(const std::string &text, std::size_t limit, Target target)
{
    std::string out;
    std::size_t at = 0;
    std::string next;
    while (at < text.size()) {
        // The escape of a '>' depends on what came before it.
        next = out.substr(out.size() < 2 ? 0 : out.size() - 2);
        const std::size_t kept = next.size();
        const std::size_t taken = append_escaped(next, text, at, target);
        if (out.size() + next.size() - kept > limit)
            break;
        out.append(next, kept, std::string::npos);
        at += taken;
    }
    if (at < text.size())
        out += "...[" + std::to_string(text.size()) + " bytes in all]";
    return out;
}

}  // namespace

std::string escaped_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
        at += append_escaped(out, text, at);
    return out;
}

std::string shown_text(const std::string &text, std::size_t limit)
{
    return cut_text(text, limit, Target::display);
}

std::string logged_text(const std::string &text, std::size_t limit)
{
    return cut_text(text, limit, Target::log);
}

}  // namespace Mensurex_ns
