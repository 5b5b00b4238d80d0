// Kills the process just before one call on a file in a chunks directory, as
// kill -9 or a crash would at that instant. The call is named by the
// environment: KESTREL_KILL_BEFORE=<call>:<n> kills before the n-th call of
// write, fsync, link or rename. Linked in with -Wl,--wrap, so the program's
// own code runs unchanged.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shim_common.h"

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_link(const char* from, const char* to);
int __real_rename(const char* from, const char* to);
}

namespace {

using shim::in_chunks;
using shim::path_of;

// Counts the calls of the kind named and kills at the one asked for.
void maybe_kill(const char* call, const std::string& path) {
    static int seen = 0;
    const char* target = std::getenv("KESTREL_KILL_BEFORE");
    if (!target || !in_chunks(path)) return;
    std::string wanted = target;
    std::size_t colon = wanted.find(':');
    if (wanted.substr(0, colon) != call) return;
    if (++seen == std::atoi(wanted.c_str() + colon + 1)) kill(getpid(), SIGKILL);
}

}  // namespace

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    maybe_kill("write", path_of(fd));
    return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
    maybe_kill("fsync", path_of(fd));
    return __real_fsync(fd);
}

int __wrap_link(const char* from, const char* to) {
    maybe_kill("link", to);
    return __real_link(from, to);
}

int __wrap_rename(const char* from, const char* to) {
    maybe_kill("rename", to);
    return __real_rename(from, to);
}

}  // extern "C"
