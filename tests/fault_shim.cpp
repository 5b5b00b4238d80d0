/*
 * Linker-wrapped libc calls land here and either return -1 with an errno armed by fail() or go on
 * to their __real_ counterparts. Successful flushes are collected in one list for take_flushes().
 * An fsync joins it as soon as it returns 0. A flush through Linux AIO takes two steps: io_submit
 * notes which file the request is for, and io_getevents later looks that up by the request's data.
 */
#include "fault_shim.h"
#include "shim_common.h"

#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

extern "C" {
ssize_t __real_read(int fd, void* data, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_rename(const char* from, const char* to);
int __real_fsync(int fd);
long __real_syscall(long number, ...);
}

namespace fault_shim {
namespace {

using shim::in_chunks;
using shim::path_of;

// Indexed by Call; 0 means that kind of call is not failing.
int errors[CALL_COUNT];
int times_left[CALL_COUNT];  // 0: no end
std::vector<Flushed> flushed;
// What each flush handed to the kernel is flushing, by its request's data.
std::map<std::uint64_t, Flushed> in_kernel;

// True when the call is to fail; errno is then set.
bool failing(Call call, const std::string& path) {
    if (errors[call] == 0 || !in_chunks(path)) return false;
    // errno is set before the countdown, which may zero the entry it is read from. With times 2,
    // the first call leaves 1, the second leaves 0 and disarms the error, and the third goes
    // through. With times 0 the countdown is skipped and the error stays armed.
    errno = errors[call];
    if (times_left[call] > 0 && --times_left[call] == 0) errors[call] = 0;
    return true;
}

Flushed identity(int fd, bool kernel) {
    struct stat info {};
    fstat(fd, &info);
    // Device and inode name the file itself, so the record still matches after a rename.
    return Flushed{info.st_dev, info.st_ino, kernel};
}

long submit(long context, long count, iocb** list) {
    // The whole batch is checked before any of it is submitted, so a forced failure leaves nothing
    // queued in the kernel.
    for (long i = 0; i < count; ++i) {
        if (failing(IO_SUBMIT, path_of(static_cast<int>(list[i]->aio_fildes)))) return -1;
    }
    long result = __real_syscall(SYS_io_submit, context, count, list);
    // The kernel may accept fewer requests than count, and only those are noted; a result of -1
    // notes none.
    for (long i = 0; i < result; ++i) {
        in_kernel[list[i]->aio_data] = identity(static_cast<int>(list[i]->aio_fildes), true);
    }
    return result;
}

void take_results(io_event* events, long count) {
    for (long i = 0; i < count; ++i) {
        Flushed flush = in_kernel[events[i].data];
        // AIO reports failure as a negative errno in res, so an event overwritten here also misses
        // the list of successful flushes.
        if (errors[IO_RESULT] != 0) events[i].res = -errors[IO_RESULT];
        if (events[i].res == 0) flushed.push_back(flush);
    }
}

}  // namespace

void fail(Call call, int error, int times) {
    errors[call] = error;
    times_left[call] = times;
}

// Disarms the errors only; flushes already recorded stay until take_flushes().
void clear() {
    std::memset(errors, 0, sizeof errors);
    std::memset(times_left, 0, sizeof times_left);
}

std::vector<Flushed> take_flushes() {
    std::vector<Flushed> taken;
    taken.swap(flushed);
    return taken;
}

}  // namespace fault_shim

using namespace fault_shim;

extern "C" {

ssize_t __wrap_read(int fd, void* data, size_t size) {
    if (failing(READ, path_of(fd))) return -1;
    return __real_read(fd, data, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (failing(WRITE, path_of(fd))) return -1;
    return __real_write(fd, data, size);
}

int __wrap_rename(const char* from, const char* to) {
    // The destination decides whether the rename concerns a chunks directory.
    if (failing(RENAME, to)) return -1;
    return __real_rename(from, to);
}

int __wrap_fsync(int fd) {
    if (failing(FSYNC, path_of(fd))) return -1;
    int result = __real_fsync(fd);
    if (result == 0) flushed.push_back(identity(fd, false));
    return result;
}

long __wrap_syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    const shim::SyscallArgs args = shim::syscall_args(list);
    const long* a = args.a;
    va_end(list);
    if (number == SYS_io_setup && errors[IO_SETUP] != 0) {
        errno = errors[IO_SETUP];
        return -1;
    }
    if (number == SYS_io_submit) return submit(a[0], a[1], reinterpret_cast<iocb**>(a[2]));
    long result = __real_syscall(number, a[0], a[1], a[2], a[3], a[4]);
    // The fourth argument of io_getevents is the event array, which holds results only once the
    // real call has returned.
    if (number == SYS_io_getevents && result > 0) take_results(reinterpret_cast<io_event*>(a[3]), result);
    return result;
}

}  // extern "C"
