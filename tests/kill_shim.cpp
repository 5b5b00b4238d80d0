// Kills the process just before one call on a file in a chunks directory, as
// kill -9 or a crash would at that instant. The call is named by the
// environment: KESTREL_KILL_BEFORE=<call>:<n> kills before the n-th call of
// write, fsync, link or rename. Put in the program's file-call table when it
// starts, so the program's own code runs unchanged.
//
// KESTREL_FAIL=<call> makes every such call on a file in a chunks directory
// fail with EPERM instead, as a file system that refuses it would.
//
// With KESTREL_LOCK_WATCH=<world folder>, it also says so on standard error
// ("written without the lock: <call>") and exits 99 when the program changes
// a file there while the folder is not locked by it: another open of the
// folder can then take the lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/store/file_calls.h"
#include "shim_common.h"

namespace {

using shim::in_chunks;
using shim::path_of;

const game::FileCalls real = game::system_file_calls();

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

void watch_lock(const char* call, const std::string& path) {
    const char* world = std::getenv("KESTREL_LOCK_WATCH");
    if (!world || path.rfind(world, 0) != 0) return;
    int fd = real.open(world, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    bool free = fd >= 0 && real.flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) real.close(fd);
    if (!free) return;
    std::fprintf(stderr, "written without the lock: %s %s\n", call, path.c_str());
    std::_Exit(99);
}

// False, with errno, for a call that is to fail.
bool before(const char* call, const std::string& path) {
    maybe_kill(call, path);
    watch_lock(call, path);
    const char* failing = std::getenv("KESTREL_FAIL");
    if (!failing || std::strcmp(failing, call) != 0 || !in_chunks(path)) return true;
    errno = EPERM;
    return false;
}

ssize_t write_call(int fd, const void* data, size_t size) {
    if (!before("write", path_of(fd))) return -1;
    return real.write(fd, data, size);
}

int fsync_call(int fd) {
    if (!before("fsync", path_of(fd))) return -1;
    return real.fsync(fd);
}

int link_call(const char* from, const char* to) {
    if (!before("link", to)) return -1;
    return real.link(from, to);
}

int rename_call(const char* from, const char* to) {
    if (!before("rename", to)) return -1;
    return real.rename(from, to);
}

int renameat2_call(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (!before("rename", to)) return -1;
    return real.renameat2(from_dir, from, to_dir, to, flags);
}

int unlink_call(const char* path) {
    if (!before("unlink", path)) return -1;
    return real.unlink(path);
}

[[maybe_unused]] const bool installed = [] {
    game::file_calls.write = write_call;
    game::file_calls.fsync = fsync_call;
    game::file_calls.link = link_call;
    game::file_calls.rename = rename_call;
    game::file_calls.renameat2 = renameat2_call;
    game::file_calls.unlink = unlink_call;
    return true;
}();

}  // namespace
