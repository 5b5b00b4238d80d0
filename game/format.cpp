/*
 * Expands a format string and its typed arguments into a fixed buffer, and reads decimal integers
 * back from text. format_args takes the thread's next buffer in rotation and hands it to
 * format_to, which walks the string, passes each verb with its argument to put_verb and ends the
 * text with a null. Text is added through a Writer, so the buffer's bound is checked in one place.
 */
#include "game/format.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace game {

namespace {

// Each thread its own, so the tools' threads never write into one another's
// texts; the game, on one thread, uses them in the same turn as ever.
thread_local char buffers[FORMAT_BUFFER_COUNT][FORMAT_BUFFER_SIZE];
thread_local int next_buffer = 0;

// Appends to a fixed buffer, dropping whatever does not fit.
struct Writer {
    char* out;
    int size;
    int length = 0;

    void put(char c) {
        // The last byte is kept for the null that format_to writes: with a size of 1024, length
        // stops at 1023. The size must be at least 1.
        if (length < size - 1) out[length++] = c;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    void put_integer(std::int64_t v) {
        // The longest value, -9223372036854775808, takes 20 characters and a null.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRId64, v);
        put(digits);
    }
};

void put_value(Writer* w, const FormatArg& arg) {
    switch (arg.kind) {
        case FormatArg::INTEGER: w->put_integer(arg.integer); break;
        case FormatArg::FLOAT: {
            char digits[64];
            std::snprintf(digits, sizeof digits, "%.0f", arg.real);
            w->put(digits);
            break;
        }
        case FormatArg::TEXT: w->put(arg.text); break;
        case FormatArg::ENUM:
            if (arg.text) {
                w->put(arg.text);
            } else {
                w->put("%!(BAD ENUM VALUE=");
                w->put_integer(arg.integer);
                w->put(")");
            }
            break;
        case FormatArg::VEC2I:
            w->put("Vec2i{x = ");
            w->put_integer(arg.vec.x);
            w->put(", y = ");
            w->put_integer(arg.vec.y);
            w->put("}");
            break;
    }
}

// "%i" and "%d" take integers (and the integer value of an enumeration),
// "%.0f" takes floats; anything else is shown as a mismatch, not guessed at.
void put_verb(Writer* w, const char* verb, const FormatArg* arg) {
    if (!arg) {
        w->put("%!");
        w->put(verb);
        w->put("(MISSING)");
        return;
    }
    bool is_integer = arg->kind == FormatArg::INTEGER || arg->kind == FormatArg::ENUM;
    // v takes every kind, f only floats, i and d an integer or enumeration; "%.0f" given the
    // integer 3 yields "%!f(BAD ARG)".
    bool fits = verb[0] == 'v' || (verb[0] == 'f' ? arg->kind == FormatArg::FLOAT : is_integer);
    if (!fits) {
        w->put("%!");
        w->put(verb);
        w->put("(BAD ARG)");
        return;
    }
    if (verb[0] == 'i' || verb[0] == 'd') {
        w->put_integer(arg->integer);
    } else {
        put_value(w, *arg);
    }
}

}  // namespace

const char* format_args(const char* format, const FormatArg* args, int count) {
    char* out = buffers[next_buffer];
    next_buffer = (next_buffer + 1) % FORMAT_BUFFER_COUNT;
    format_to(out, FORMAT_BUFFER_SIZE, format, args, count);
    return out;
}

void format_to(char* out, int size, const char* format, const FormatArg* args, int count) {
    Writer w{out, size};
    int used = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            w.put(*p);
            continue;
        }
        const char* verb = nullptr;
        // Counts the characters after the percent sign; the loop's own ++p passes the sign, so
        // "%.0f" advances by 3 + 1.
        int skip = 0;
        if (p[1] == 'i' || p[1] == 'd' || p[1] == 'v') {
            verb = p[1] == 'i' ? "i" : p[1] == 'd' ? "d" : "v";
            skip = 1;
        } else if (p[1] == '.' && p[2] == '0' && p[3] == 'f') {
            verb = "f";
            skip = 3;
        } else if (p[1] == '%') {
            w.put('%');
            ++p;
            continue;
        }
        // An unknown verb is plain text and uses up no argument.
        if (!verb) {
            w.put(*p);
            continue;
        }
        put_verb(&w, verb, used < count ? &args[used] : nullptr);
        // Counted even when the argument was missing or mismatched, so later verbs keep their own
        // arguments.
        ++used;
        p += skip;
    }
    w.out[w.length] = '\0';
}

bool parse_int64(const std::string& text, std::int64_t* v) {
    std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    // Checked before strtoll, which would also accept leading spaces and a plus sign. An empty
    // text and a lone minus fail here, and *v is left untouched.
    if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos) return false;
    // strtoll reports overflow through errno but never clears it, so an older error would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *v = parsed;
    return true;
}

}  // namespace game
