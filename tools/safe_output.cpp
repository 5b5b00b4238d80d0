#include "safe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

namespace {

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int create_temporary(int dir_fd, const std::string& name, std::string* temporary) {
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
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0;
    if (!ok) {
        int error = errno;
        unlinkat(dir_fd, temporary.c_str(), 0);
        errno = error;
    }
    return ok;
}

}  // namespace tools
