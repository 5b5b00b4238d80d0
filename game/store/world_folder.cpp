/*
 * Answers what must be known before anything is written near a world: what a path really names
 * once links are followed, and which world folder it is or lies in. resolve_path gives an absolute
 * path free of links, and world_around climbs from a path of that form towards the root.
 * Directories are matched by device and inode, not by spelling, so two paths to one directory
 * count as the same.
 */
#include "game/store/world_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "game/store/chunk_names.h"
#include "game/store/file_calls.h"
#include "game/store/world_record.h"

namespace game {

bool is_directory(const std::string& path) {
    struct stat info;
    return file_calls.stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool make_directory(const std::string& path) {
    return file_calls.mkdir(path.c_str(), 0775) == 0;
}

namespace {

constexpr int MAX_LINK_HOPS = 40;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock is on the world's directory itself, so no file marks a world but
// its chunks and its record.
bool is_world_folder(const std::string& dir) {
    // lstat does not follow a link, so a world.txt that is a dangling link still marks a world;
    // chunks is followed and must be a directory.
    struct stat info;
    return (stat(chunks_dir_path(dir).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ||
           lstat(world_record_path(dir).c_str(), &info) == 0;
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
        // The test comes after a link is found, so 40 links are followed and a 41st, as in a ring
        // of links, fails with ELOOP.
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
        // A relative target counts from the link's own directory: /a/b linking to c/d gives
        // /a/c/d.
        at = !target.empty() && target[0] == '/' ? target : dir.append("/").append(target);
    }
    std::string dir, name;
    split_path(at, &dir, &name);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    // Only the directory has to exist; the last name is added back as it is, so a file still to be
    // made resolves too.
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    *resolved = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
    std::free(real);
    return true;
}

bool holds_chunk_files(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return false;
    bool found = false;
    Vec2i pos;
    while (const dirent* entry = found ? nullptr : readdir(listing)) found = parse_chunk_file_name(entry->d_name, &pos);
    closedir(listing);
    return found;
}

bool has_chunk_files(const std::string& world_dir) {
    return holds_chunk_files(chunks_dir_path(world_dir));
}

std::string world_around(const std::string& path, const std::string& world) {
    struct stat given {};
    struct stat given_chunks {};
    bool has_given = !world.empty() && stat(world.c_str(), &given) == 0;
    bool has_given_chunks = !world.empty() && stat(chunks_dir_path(world).c_str(), &given_chunks) == 0;
    if (holds_chunk_files(path)) return path;
    for (std::string at = path;;) {
        std::string parent, name;
        split_path(at, &parent, &name);
        struct stat info;
        // Something not made yet fails stat and the climb goes on, so /w/new/file is found to lie
        // in the world /w.
        if (stat(at.c_str(), &info) == 0) {
            if (has_given_chunks && same_file(info, given_chunks)) return parent;
            if ((has_given && same_file(info, given)) || is_world_folder(at)) return at;
        }
        // The way out for a path in no world, and why path must be absolute: a relative one would
        // climb to "." and stay there.
        if (at == "/") return "";
        at = parent;
    }
}

}  // namespace game
