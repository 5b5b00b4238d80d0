/*
 * Reads whole regular files under a size limit, and fills closed standard descriptors with
 * /dev/null. A read by path goes through the directory form, which opens and checks the file,
 * gathers it block by block and closes it. Failures below travel up through errno, which decides
 * between a missing file and an unreadable one.
 */
#include "game/store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace game {

bool claim_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are taken, so the lowest free descriptor is this one.
        int null = open("/dev/null", O_RDWR);
        if (null < 0) return false;
        if (null != fd) {
            close(null);
            errno = EBADF;
            return false;
        }
    }
    return true;
}

int open_regular_file(int dir_fd, const std::string& name, bool follow_links, std::string* why) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    // O_NOFOLLOW refuses a link only as the last part of the name; links in folders on the way are
    // still followed.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    int fd = openat(dir_fd, name.c_str(), flags);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        // Saved first, since close may change errno and the caller picks its status by it.
        int error = errno;
        *why = std::strerror(error);
        if (fd >= 0) close(fd);
        errno = error;
        return -1;
    }
    if (S_ISREG(info.st_mode)) return fd;
    close(fd);
    *why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a file";
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
}

ssize_t read_fully(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

FileRead read_whole_file(const std::string& path, std::size_t limit, std::string* bytes) {
    return read_whole_file_at(AT_FDCWD, path, true, limit, bytes);
}

FileRead read_whole_file_at(int dir_fd, const std::string& name, bool follow_links, std::size_t limit,
                            std::string* bytes) {
    bytes->clear();
    std::string why;
    int fd = open_regular_file(dir_fd, name, follow_links, &why);
    // ENOTDIR: a folder on the way is a file, so there is nothing of that
    // name either.
    if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? FILE_MISSING : FILE_UNREADABLE, why};
    // One byte past the limit tells a file that is too large, without
    // reading the rest of it.
    char block[1 << 16];
    FileRead result;
    for (;;) {
        // With a limit of 100000 the first round wants 65536 bytes and the second 34465, so a file
        // of exactly 100000 comes up one short and ends the loop below.
        std::size_t want = std::min(sizeof block, limit + 1 - bytes->size());
        ssize_t n = read_fully(fd, block, want);
        if (n < 0) {
            result = {FILE_UNREADABLE, std::strerror(errno)};
            break;
        }
        bytes->append(block, static_cast<std::size_t>(n));
        if (bytes->size() > limit) {
            result = {FILE_TOO_LARGE, "it is larger than " + std::to_string(limit) + " bytes"};
            break;
        }
        if (static_cast<std::size_t>(n) < want) break;
    }
    close(fd);
    // A failure after some blocks leaves no partial content behind.
    if (result.status != FILE_READ) bytes->clear();
    return result;
}

}  // namespace game
