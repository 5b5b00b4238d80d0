/*
 * Stands between the game and its file calls: each wrapper first asks whether an armed error
 * applies and otherwise passes the call to the real table. Tests arm errors with fail(), and
 * flushes that succeed are gathered until take_flushes() hands them over. A kernel flush takes two
 * steps, noted by its request's data when submitted and recorded once its result comes back as
 * zero.
 */
#include "fault_shim.h"
#include "shim_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "game/store/file_calls.h"

namespace fault_shim {
namespace {

using shim::in_chunks;
using shim::path_of;

// Defined before installed, so it is initialised first. The wrappers call through this table,
// because going through game::file_calls would lead back to themselves.
const game::FileCalls real = game::system_file_calls();

int errors[CALL_COUNT];
int times_left[CALL_COUNT];  // 0: no end
std::vector<Flushed> flushed;
// What each flush handed to the kernel is flushing, by its request's data.
std::map<std::uint64_t, Flushed> in_kernel;

// True when the call is to fail; errno is then set.
bool failing(Call call, const std::string& path) {
    // The path is tested before the countdown, so calls on other files use up none of the times.
    // With times 2, the first call leaves 1, the second leaves 0 and disarms the error, and the
    // third goes through.
    if (errors[call] == 0 || !in_chunks(path)) return false;
    errno = errors[call];
    if (times_left[call] > 0 && --times_left[call] == 0) errors[call] = 0;
    return true;
}

Flushed identity(int fd, bool kernel) {
    struct stat info {};
    fstat(fd, &info);
    return Flushed{info.st_dev, info.st_ino, kernel};
}

long submit(aio_context_t context, long count, iocb** list) {
    for (long i = 0; i < count; ++i) {
        // One failing request refuses the whole batch before the kernel sees any of it.
        if (failing(IO_SUBMIT, path_of(static_cast<int>(list[i]->aio_fildes)))) return -1;
    }
    long result = real.io_submit(context, count, list);
    // The kernel may accept fewer requests than offered, so only the accepted ones are noted; a
    // result of -1 notes none.
    for (long i = 0; i < result; ++i) {
        in_kernel[list[i]->aio_data] = identity(static_cast<int>(list[i]->aio_fildes), true);
    }
    return result;
}

void take_results(io_event* events, long count) {
    for (long i = 0; i < count; ++i) {
        Flushed flush = in_kernel[events[i].data];
        // An event carries failure as a negative errno, so an armed 5 becomes -5 and the flush is
        // not recorded.
        if (errors[IO_RESULT] != 0) events[i].res = -errors[IO_RESULT];
        if (events[i].res == 0) flushed.push_back(flush);
    }
}

ssize_t read_call(int fd, void* data, size_t size) {
    if (failing(READ, path_of(fd))) return -1;
    return real.read(fd, data, size);
}

ssize_t write_call(int fd, const void* data, size_t size) {
    if (failing(WRITE, path_of(fd))) return -1;
    return real.write(fd, data, size);
}

int rename_call(const char* from, const char* to) {
    if (failing(RENAME, to)) return -1;
    return real.rename(from, to);
}

int fsync_call(int fd) {
    if (failing(FSYNC, path_of(fd))) return -1;
    int result = real.fsync(fd);
    if (result == 0) flushed.push_back(identity(fd, false));
    return result;
}

long io_setup_call(unsigned events, aio_context_t* context) {
    if (errors[IO_SETUP] != 0) {
        errno = errors[IO_SETUP];
        return -1;
    }
    return real.io_setup(events, context);
}

long io_getevents_call(aio_context_t context, long least, long most, io_event* events, timespec* timeout) {
    long result = real.io_getevents(context, least, most, events, timeout);
    if (result > 0) take_results(events, result);
    return result;
}

// In place for the whole test program, as a link-time wrap would be.
[[maybe_unused]] const bool installed = [] {
    game::file_calls.read = read_call;
    game::file_calls.write = write_call;
    game::file_calls.rename = rename_call;
    game::file_calls.fsync = fsync_call;
    game::file_calls.io_setup = io_setup_call;
    game::file_calls.io_submit = submit;
    game::file_calls.io_getevents = io_getevents_call;
    return true;
}();

}  // namespace

void fail(Call call, int error, int times) {
    errors[call] = error;
    times_left[call] = times;
}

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
