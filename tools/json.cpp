#include "json.h"

#include <cstdio>

namespace tools {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0: no overlong
// form, no surrogate, nothing past U+10FFFF.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    auto within = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
    unsigned c = byte(0);
    std::size_t length = within(c, 0xC2, 0xDF) ? 2 : within(c, 0xE0, 0xEF) ? 3 : within(c, 0xF0, 0xF4) ? 4 : 0;
    // The second byte's range narrows where the shortest form or the code
    // space would be left.
    unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || !within(byte(1), low, high)) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!within(byte(k), 0x80, 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::size_t length = utf8_length(text, i); length > 0) {
            out.append(text, i, length);
            i += length - 1;
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out + "\"";
}

}  // namespace tools
