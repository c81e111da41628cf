#include "expr/text.h"

namespace mensurex {

std::string sub_text(const std::string &t, long start, long end) {
    const long length = static_cast<long>(t.size());
    if (start < 0 || end >= length || end < start) return std::string();
    return t.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
}

bool same_text(const std::string &a, const std::string &b) {
    return a.size() == b.size() && a.compare(b) == 0;
}

bool text_at(const std::string &t, long p, const std::string &name) {
    const long length = static_cast<long>(t.size());
    if (p < 0 || p >= length) return false;
    // An empty name passes this and matches at every p inside t, but not at p == length.
    if (static_cast<long>(name.size()) > length - p) return false;
    return t.compare(static_cast<size_t>(p), name.size(), name) == 0;
}

std::string ascii_shown(const std::string &text, size_t limit, Cut cut) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    size_t i = 0;
    for (; i < text.size() && (cut == Cut::text_bytes ? i : out.size()) < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

}  // namespace mensurex
