// What emscripten 3.1.6's C library and libc++ 13 lack of the Linux and
// C++20 the game is written against, included ahead of every game source in
// the browser build only. The native build never sees it.
#ifndef KESTREL_WEB_COMPAT_H
#define KESTREL_WEB_COMPAT_H

#ifdef __cplusplus
#include <version>

#ifndef __cpp_lib_bit_cast
namespace std {

// As C++20's: the compiler's own builtin, constexpr like the library's.
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
    return __builtin_bit_cast(To, from);
}

}  // namespace std
#endif
#endif

// renameat2's flag: web/web_file_calls.cpp gives it its meaning.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

#endif
