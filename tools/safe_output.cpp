#include "safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "game/chunk_io.h"

namespace tools {

namespace {

constexpr int MAX_LINK_HOPS = 40;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_world_folder(const std::string& dir) {
    struct stat info;
    return (stat((dir + "/chunks").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ||
           lstat((dir + "/world.lock").c_str(), &info) == 0;
}

// A directory a chunk file lives in, whatever the folder around it is called.
bool holds_chunk_files(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    bool found = false;
    game::Vec2i pos;
    while (const dirent* entry = readdir(listing)) {
        if (game::parse_chunk_file_name(entry->d_name, &pos)) found = true;
    }
    closedir(listing);
    return found;
}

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

void split_path(const std::string& path, std::string* dir, std::string* name) {
    std::size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool resolve_path(const std::string& path, std::string* resolved) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (hops == MAX_LINK_HOPS) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t size = readlink(at.c_str(), link, sizeof link - 1);
        if (size < 0) return false;
        std::string target(link, static_cast<std::size_t>(size));
        std::string dir, name;
        split_path(at, &dir, &name);
        at = !target.empty() && target[0] == '/' ? target : dir.append("/").append(target);
    }
    std::string dir, name;
    split_path(at, &dir, &name);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    *resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
    std::free(real);
    return true;
}

std::string world_around(const std::string& dir, const std::string& world) {
    struct stat given {};
    struct stat given_chunks {};
    bool has_given = stat(world.c_str(), &given) == 0;
    bool has_given_chunks = stat(game::chunks_dir_path(world).c_str(), &given_chunks) == 0;
    if (holds_chunk_files(dir)) return dir;
    for (std::string at = dir;;) {
        struct stat info;
        if (stat(at.c_str(), &info) == 0) {
            bool given_one = has_given && same_file(info, given);
            bool given_chunks_dir = has_given_chunks && same_file(info, given_chunks);
            if (given_one || given_chunks_dir || is_world_folder(at)) return at;
        }
        if (at == "/") return "";
        std::string parent, name;
        split_path(at, &parent, &name);
        at = parent;
    }
}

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
    // The name reaches the disk only after the data it names, and lasts
    // once this returns.
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0 && fsync(dir_fd) == 0;
    if (!ok) {
        int error = errno;
        unlinkat(dir_fd, temporary.c_str(), 0);
        errno = error;
    }
    return ok;
}

}  // namespace tools
