#include "world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config.h"

namespace game {

namespace {

bool same_file(const std::string& path, int fd) {
    struct stat named, opened;
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

}  // namespace

LockResult lock_world_directory(const std::string& dir, int* fd) {
    for (int tries = 0; tries < LOCK_TRIES; ++tries) {
        int opened = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) return NOT_LOCKED;
        if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            close(opened);
            errno = error;
            return error == EWOULDBLOCK ? IN_USE : NOT_LOCKED;
        }
        // Swapped for another directory between the open and the lock: the
        // lock held is on one no other holder will look at.
        if (same_file(dir, opened)) {
            *fd = opened;
            return LOCKED;
        }
        close(opened);
    }
    errno = EAGAIN;
    return NOT_LOCKED;
}

void unlock_world_directory(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace game
