/*
 * Replaces a file by filling a temporary in the same directory and renaming it over the name, so
 * both names stay on one filesystem and a failure before the rename leaves the old file as it was.
 */
#include "safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "game/store/chunk_io.h"

namespace tools {

int create_temporary(int dir_fd, const std::string& name, std::string* temporary) {
    // For "a.png" in process 42 this tries ".a.png.42.0.tmp", then ".a.png.42.1.tmp" if that
    // exists; any other error ends the search.
    for (int n = 0;; ++n) {
        *temporary = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
        int fd = openat(dir_fd, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

bool write_file_atomically(int dir_fd, const std::string& name, const std::string& bytes) {
    std::string temporary;
    int fd = create_temporary(dir_fd, name, &temporary);
    if (fd < 0) return false;
    // The name reaches the disk only after the data it names.
    bool ok =
        game::write_whole(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0;
    if (!ok) {
        // unlinkat may change errno, which the caller reads for the earlier failure.
        int error = errno;
        unlinkat(dir_fd, temporary.c_str(), 0);
        errno = error;
    }
    return ok;
}

}  // namespace tools
