#include "game/store/file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace game {

namespace {

int open_file(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

long aio_setup(unsigned events, aio_context_t* context) {
    return syscall(SYS_io_setup, events, context);
}

long aio_submit(aio_context_t context, long count, iocb** requests) {
    return syscall(SYS_io_submit, context, count, requests);
}

long aio_getevents(aio_context_t context, long least, long most, io_event* events, timespec* timeout) {
    return syscall(SYS_io_getevents, context, least, most, events, timeout);
}

long aio_destroy(aio_context_t context) {
    return syscall(SYS_io_destroy, context);
}

// Tells a start after a power cut (a new boot) from one after a kill.
bool read_boot_id(char* id) {
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, id, BOOT_ID_SIZE - 1);
    int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(BOOT_ID_SIZE - 1)) {
        errno = n < 0 ? error : EIO;
        return false;
    }
    id[BOOT_ID_SIZE - 1] = '\0';
    return true;
}

// Constant, so that the table is whole before any code runs, a test's own
// start-up included.
constexpr FileCalls SYSTEM_CALLS{open_file,   ::close,   ::read,     ::write,       ::fsync,     ::rename,
                                 ::renameat2, ::link,    ::unlink,   ::flock,       ::stat,      ::fstat,
                                 ::mkdir,     aio_setup, aio_submit, aio_getevents, aio_destroy, read_boot_id};

}  // namespace

FileCalls system_file_calls() {
    return SYSTEM_CALLS;
}

FileCalls file_calls = SYSTEM_CALLS;

}  // namespace game
