/*
 * Takes and releases a world's lock: it opens the directory, locks that descriptor without
 * waiting, then checks that the path still names what was locked, and starts over if not. The
 * caller keeps the descriptor, and closing it gives up the lock.
 */
#include "game/store/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "game/config.h"
#include "game/store/file_calls.h"

namespace game {

namespace {

bool same_file(const std::string& path, int fd) {
    struct stat named, opened;
    return file_calls.stat(path.c_str(), &named) == 0 && file_calls.fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

}  // namespace

LockResult lock_world_directory(const std::string& dir, int* fd) {
    for (int tries = 0; tries < LOCK_TRIES; ++tries) {
        int opened = file_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (opened < 0) return NOT_LOCKED;
        if (file_calls.flock(opened, LOCK_EX | LOCK_NB) != 0) {
            // close may change errno, and both the result and the caller need the one flock set.
            int error = errno;
            file_calls.close(opened);
            errno = error;
            return error == EWOULDBLOCK ? IN_USE : NOT_LOCKED;
        }
        // Swapped for another directory between the open and the lock: the
        // lock held is on one no other holder will look at.
        if (same_file(dir, opened)) {
            *fd = opened;
            return LOCKED;
        }
        file_calls.close(opened);
    }
    errno = EAGAIN;
    return NOT_LOCKED;
}

void unlock_world_directory(int* fd) {
    // The -1 makes a second call do nothing, rather than close a number since given to another
    // file.
    if (*fd >= 0) file_calls.close(*fd);
    *fd = -1;
}

}  // namespace game
