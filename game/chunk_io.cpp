#include "chunk_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config.h"

namespace game {

// ---------------------------------------------------------------------------
// Reading

namespace {

// Whether trying again could read the file: not where it is not a regular
// file (error 0), may not be read, or is a device that is not there.
bool read_error_lasts(int error) {
    return error == 0 || error == EACCES || error == EPERM || error == ENXIO || error == ENODEV;
}

}  // namespace

ChunkFileRead failed_read(int error, std::size_t size) {
    if (error == ENOTDIR) return {CHUNK_NO_DIRECTORY, size, error};
    return {read_error_lasts(error) ? CHUNK_UNREADABLE : CHUNK_READ_FAILED, size, error};
}

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ChunkFileRead{CHUNK_MISSING, 0, ENOENT} : failed_read(errno, 0);
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return failed_read(error, 0);
    }
    ChunkFileRead result{CHUNK_WHOLE, static_cast<std::size_t>(info.st_size), 0};
    std::size_t count = 0;
    while (count < CHUNK_FILE_SIZE) {
        ssize_t n = read(fd, image->data() + count, CHUNK_FILE_SIZE - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = failed_read(errno, result.size);
        if (n == 0) result = {CHUNK_SHORT, count, 0};
        if (n <= 0) break;
        count += static_cast<std::size_t>(n);
    }
    close(fd);
    return result;
}

std::string describe_read_error(int error) {
    return error == 0 ? "not a regular file" : std::strerror(error);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int create_temporary(const std::string& path, std::string* temp) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *temp = temporary_path(path, n);
        unlink(temp->c_str());
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Removes the temporary and keeps errno for the caller.
bool give_up(const std::string& temp) {
    int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The next free name of the kind beside the file, made by the call (a move
// or a link).
template <typename Make>
bool make_kept_name(const std::string& path, KeptAside why, std::string* kept, Make make) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *kept = kept_path(path, why, n);
        if (make(kept->c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool sync_and_close(int fd) {
    bool synced = fsync(fd) == 0;
    int error = errno;
    bool closed = close(fd) == 0;
    if (!synced) errno = error;
    return synced && closed;
}

bool sync_directory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && sync_and_close(fd);
}

bool write_temporary(const std::string& path, const ChunkImage& image, std::string* temp, int* fd) {
    *fd = create_temporary(path, temp);
    if (*fd < 0) return false;
    if (write_all(*fd, image.data(), image.size())) return true;
    int error = errno;
    close(*fd);
    errno = error;
    return give_up(*temp);
}

bool write_flushed_temporary(const std::string& path, const ChunkImage& image, std::string* temp) {
    int fd = -1;
    if (!write_temporary(path, image, temp, &fd)) return false;
    return sync_and_close(fd) || give_up(*temp);
}

bool rename_temporary(const std::string& temp, const std::string& path) {
    return rename(temp.c_str(), path.c_str()) == 0 || give_up(temp);
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    std::string temp;
    int fd = create_temporary(path, &temp);
    if (fd < 0) return false;
    if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        int error = errno;
        close(fd);
        errno = error;
        return give_up(temp);
    }
    if (!sync_and_close(fd)) return give_up(temp);
    return rename_temporary(temp, path) && sync_directory(directory_of(path));
}

bool keep_aside(const std::string& path, KeptAside why, std::string* kept) {
    return make_kept_name(path, why, kept, [&](const char* name) {
        return renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name, RENAME_NOREPLACE);
    });
}

// Every step leaves the name holding the old file or the new one: the new
// content is on disk before it takes the name, and the old file keeps a name
// of its own before it loses this one.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why, std::string* kept) {
    std::string temp;
    if (!write_flushed_temporary(path, image, &temp)) return false;
    bool linked = make_kept_name(path, why, kept, [&](const char* name) { return link(path.c_str(), name); });
    if (linked && rename(temp.c_str(), path.c_str()) == 0) return sync_directory(directory_of(path));
    int error = errno;
    if (linked) unlink(kept->c_str());
    errno = error;
    return give_up(temp);
}

// ---------------------------------------------------------------------------
// The order of a replace

namespace {

// The file system's own options, from the mount table line of the device
// the directory is on: the text after " - " names the type, the source and
// the options.
bool mount_options(const std::string& dir, std::string* type, std::string* options) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return false;
    std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        std::size_t rest = line.find(" - ");
        if (numbers != device || rest == std::string::npos) continue;
        std::istringstream tail(line.substr(rest + 3));
        std::string source;
        tail >> *type >> source >> *options;
        return true;
    }
    return false;
}

bool has_option(const std::string& options, const std::string& option) {
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

}  // namespace

// ext4 writes a file's data before a rename of it over another file commits
// (auto_da_alloc), unless mounted without it or with data=writeback; tmpfs
// and ramfs keep nothing across a power cut. Everywhere else, and wherever
// the mount cannot be told, the temporary is flushed first.
RenameOrder rename_order_for(const std::string& dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) return FLUSH_THEN_RENAME;
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) return RENAME_THEN_FLUSH;
    std::string type, options;
    if (fs.f_type != EXT4_SUPER_MAGIC || !mount_options(dir, &type, &options) || type != "ext4") {
        return FLUSH_THEN_RENAME;
    }
    bool safe = !has_option(options, "noauto_da_alloc") && !has_option(options, "data=writeback");
    return safe ? RENAME_THEN_FLUSH : FLUSH_THEN_RENAME;
}

}  // namespace game
