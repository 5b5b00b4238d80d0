// What the link-time shims share: the file a descriptor is open on, whether
// a path lies in a chunks directory (the only files they act on), and the
// arguments of the kernel's AIO calls.
#ifndef KESTREL_TESTS_SHIM_COMMON_H
#define KESTREL_TESTS_SHIM_COMMON_H

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace shim {

// "" when it cannot be told.
inline std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

inline bool in_chunks(const std::string& path) {
    return path.find("/chunks/") != std::string::npos || path.ends_with("/chunks");
}

// The kernel's AIO is reached through syscall(). Its calls take at most five
// arguments, all passed in registers; nothing else in the tests calls
// syscall(), so five are all a shim takes and passes on.
struct SyscallArgs {
    long a[5];
};

inline SyscallArgs syscall_args(va_list list) {
    SyscallArgs args;
    for (long& v : args.a) v = va_arg(list, long);
    return args;
}

}  // namespace shim

#endif
