// A small text formatter: "%i", "%d", "%.0f" and "%v", into four 1024-byte
// buffers of each thread's own, used in turn, so formatting never allocates.
// A result stays valid until its thread has formatted four more texts.
#ifndef KESTREL_GAME_FORMAT_H
#define KESTREL_GAME_FORMAT_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "game/math.h"

namespace game {

inline constexpr int FORMAT_BUFFER_SIZE = 1024;
inline constexpr int FORMAT_BUFFER_COUNT = 4;

struct FormatArg {
    enum Kind { INTEGER, FLOAT, TEXT, ENUM, VEC2I };

    Kind kind;
    std::int64_t integer = 0;
    double real = 0.0;
    const char* text = "";
    Vec2i vec{};

    template <typename T>
    requires std::is_integral_v<T> FormatArg(T v) : kind(INTEGER), integer(static_cast<std::int64_t>(v)) {}
    FormatArg(float v) : kind(FLOAT), real(v) {}
    FormatArg(double v) : kind(FLOAT), real(v) {}
    FormatArg(const char* v) : kind(TEXT), text(v) {}
    FormatArg(const std::string& v) : kind(TEXT), text(v.c_str()) {}
    FormatArg(Vec2i v) : kind(VEC2I), vec(v) {}

    // An enumeration prints by the name its enum_name gives; nullptr for a value
    // without a name.
    template <typename E>
    requires std::is_enum_v<E> FormatArg(E v) : kind(ENUM), integer(static_cast<std::int64_t>(v)), text(enum_name(v)) {}
};

const char* format_args(const char* format, const FormatArg* args, int count);
// The same into out, of size bytes, cutting what does not fit.
void format_to(char* out, int size, const char* format, const FormatArg* args, int count);

template <typename... Args>
const char* format(const char* text, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return format_args(text, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return format_args(text, list, sizeof...(Args));
    }
}

// The reverse for whole numbers: a decimal within 64 bits, with an optional
// minus, and nothing else.
bool parse_int64(const std::string& text, std::int64_t* v);

}  // namespace game

#endif
