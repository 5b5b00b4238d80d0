/*
 * Reads chunk files into a fixed-size image, and replaces files by rename. New content goes to a
 * temporary in the same directory, is flushed, is renamed over the target and is made lasting by a
 * flush of the directory; the result depends on that order. After a restart, find_temporaries
 * gives what earlier saves left behind a fate, and separate calls adopt a temporary, keep it aside
 * or remove held versions. Errors travel through errno, so clean-up that makes further system
 * calls saves and restores it.
 */
#include "game/store/chunk_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "game/config.h"
#include "game/store/file_calls.h"

namespace game {

// ---------------------------------------------------------------------------
// Reading

namespace {

// Whether trying again could read the file: not where it is not a regular
// file (error 0), may not be read, or is a device that is not there.
bool read_error_lasts(int error) {
    return error == 0 || error == EACCES || error == EPERM || error == ENXIO || error == ENODEV;
}

// Closes and keeps errno for the caller.
void close_keeping_errno(int fd) {
    int error = errno;
    file_calls.close(fd);
    errno = error;
}

}  // namespace

ChunkFileRead failed_read(int error, std::size_t size) {
    // ENOTDIR is tested first because read_error_lasts does not list it, and it would otherwise be
    // reported as a passing failure.
    if (error == ENOTDIR) return {CHUNK_NO_DIRECTORY, size, error};
    return {read_error_lasts(error) ? CHUNK_UNREADABLE : CHUNK_READ_FAILED, size, error};
}

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image, ChunkFileLinks links) {
    int no_follow = links == STOP_AT_LINKS ? O_NOFOLLOW : 0;
    // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the
    // S_ISREG test below then refuses it.
    int fd = file_calls.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow, 0);
    if (fd < 0) return errno == ENOENT ? ChunkFileRead{CHUNK_MISSING, 0, ENOENT} : failed_read(errno, 0);
    struct stat info;
    // An fstat that succeeds on something other than a regular file leaves error at 0, which
    // failed_read turns into CHUNK_UNREADABLE.
    int error = file_calls.fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        file_calls.close(fd);
        return failed_read(error, 0);
    }
    // The size comes from fstat, not from the bytes read, so a longer file stays CHUNK_WHOLE and
    // the caller can see the excess by comparing size with CHUNK_FILE_SIZE.
    ChunkFileRead result{CHUNK_WHOLE, static_cast<std::size_t>(info.st_size), 0};
    std::size_t count = 0;
    // A read may return fewer bytes than asked for, so the loop continues at count until the image
    // is full. Bytes past the image are not read.
    while (count < CHUNK_FILE_SIZE) {
        ssize_t n = file_calls.read(fd, image->data() + count, CHUNK_FILE_SIZE - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = failed_read(errno, result.size);
        // The end of the file came before the image was full. The size becomes the bytes really
        // read, so a file of 100 bytes gives {CHUNK_SHORT, 100, 0}, and one cut down after the
        // fstat is caught too.
        if (n == 0) result = {CHUNK_SHORT, count, 0};
        if (n <= 0) break;
        count += static_cast<std::size_t>(n);
    }
    file_calls.close(fd);
    return result;
}

std::string describe_read_error(int error) {
    return error == 0 ? "not a regular file" : std::strerror(error);
}

// ---------------------------------------------------------------------------
// Writing

bool write_whole(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = file_calls.write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write of nothing sets no errno. Setting one here ends the loop, which might otherwise
        // spin, and gives the caller a reason.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// O_CREAT with O_EXCL fails with EEXIST when the name exists in any form, a symbolic link
// included. Both ways of making a temporary rely on that error to try the next number.
int open_exclusively(const std::string& path) {
    return file_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A temporary of a file that is no chunk's: one at a time, so a stale one is
// removed first.
int create_plain_temporary(const std::string& path, std::string* temp) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *temp = temporary_path(path, "", static_cast<std::uint64_t>(n));
        // The result is ignored, since having nothing to remove is the usual case. If the entry
        // cannot be removed, the open below reports EEXIST and the next number is tried.
        file_calls.unlink(temp->c_str());
        int fd = open_exclusively(*temp);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Removes the temporary and keeps errno for the caller.
bool give_up(const std::string& temp) {
    // The result is always false, so a caller can write "step || give_up(temp)" and still report
    // the step's own errno.
    int error = errno;
    file_calls.unlink(temp.c_str());
    errno = error;
    return false;
}

// The next free name of the kind beside the file, made by the call (a move
// or a link).
template <typename Make>
bool make_kept_name(const std::string& path, KeptAside why, std::string* kept, Make make) {
    // The call itself must fail with EEXIST on a taken name, as link and a RENAME_NOREPLACE rename
    // do. Testing for a free name first would leave a gap in which another process could take it.
    for (int n = 0; n < NAME_TRIES; ++n) {
        *kept = kept_path(path, why, n);
        if (make(kept->c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The image written whole to the temporary, or the temporary removed.
bool fill_temporary(int fd, const std::string& temp, const std::uint8_t* data, std::size_t size) {
    // On success the descriptor stays open, for the caller to flush and close. On failure it is
    // already closed, so the caller must not use it again.
    if (write_whole(fd, data, size)) return true;
    close_keeping_errno(fd);
    return give_up(temp);
}

}  // namespace

bool sync_and_close(int fd) {
    bool synced = file_calls.fsync(fd) == 0;
    // The close below may overwrite errno, so the value from fsync is saved first and put back
    // only if fsync failed. The descriptor is closed either way.
    int error = errno;
    bool closed = file_calls.close(fd) == 0;
    if (!synced) errno = error;
    return synced && closed;
}

bool sync_directory(const std::string& dir) {
    int fd = file_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return fd >= 0 && sync_and_close(fd);
}

std::string directory_of(const std::string& path) {
    // Examples: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool write_numbered_temporary(const std::string& path, const std::uint8_t* data, std::size_t size,
                              const std::string& boot_id, std::uint64_t* n, std::string* temp, int* fd) {
    // The number advances only past a taken name, not after a success: starting at 5 with 5 and 6
    // taken, *n ends as 7, the number in use. A caller making another save must advance it itself.
    for (int tries = 0; tries < NAME_TRIES; ++tries, ++*n) {
        *temp = temporary_path(path, boot_id, *n);
        *fd = open_exclusively(*temp);
        if (*fd >= 0) return fill_temporary(*fd, *temp, data, size);
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool write_temporary(const std::string& path, const ChunkImage& image, const std::string& boot_id, std::uint64_t* n,
                     std::string* temp, int* fd) {
    return write_numbered_temporary(path, image.data(), image.size(), boot_id, n, temp, fd);
}

bool write_temporary(const std::string& path, const std::string& text, const std::string& boot_id, std::uint64_t* n,
                     std::string* temp, int* fd) {
    return write_numbered_temporary(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), boot_id, n,
                                    temp, fd);
}

bool rename_temporary(const std::string& temp, const std::string& path) {
    return file_calls.rename(temp.c_str(), path.c_str()) == 0 || give_up(temp);
}

bool hold_replaced(const std::string& path, const std::string& held, bool* holding) {
    *holding = file_calls.link(path.c_str(), held.c_str()) == 0;
    // ENOENT means there is no old version to lose, so it counts as success with *holding false. A
    // held name that already exists fails with EEXIST.
    return *holding || errno == ENOENT;
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    std::string temp;
    int fd = create_plain_temporary(path, &temp);
    if (fd < 0) return false;
    // fill_temporary has closed the descriptor and removed the temporary when it fails, so only
    // the later steps need give_up.
    if (!fill_temporary(fd, temp, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return false;
    if (!sync_and_close(fd)) return give_up(temp);
    return rename_temporary(temp, path) && sync_directory(directory_of(path));
}

bool keep_aside(const std::string& path, KeptAside why, std::string* kept) {
    return make_kept_name(path, why, kept, [&](const char* name) {
        return file_calls.renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name, RENAME_NOREPLACE);
    });
}

// Every step leaves the name holding the old file or the new one: the old
// file keeps a name of its own before it can lose this one, and the new
// content is on disk before it takes the name.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why,
                              const std::string& boot_id, std::string* kept) {
    // A link leaves the original name in place throughout, where a move would leave a moment with
    // no file under it.
    if (!make_kept_name(path, why, kept, [&](const char* name) { return file_calls.link(path.c_str(), name); })) {
        return false;
    }
    std::string temp;
    int fd = -1;
    std::uint64_t n = 1;
    // Each step up to the rename removes the temporary itself when it fails, and after the rename
    // the temporary's name is gone.
    bool replaced = write_temporary(path, image, boot_id, &n, &temp, &fd) && (sync_and_close(fd) || give_up(temp)) &&
                    rename_temporary(temp, path) && sync_directory(directory_of(path));
    if (replaced) return true;
    int error = errno;
    file_calls.unlink(kept->c_str());
    errno = error;
    return false;
}

// ---------------------------------------------------------------------------
// Temporaries left by a save

std::string this_boot_id() {
    char id[BOOT_ID_SIZE];
    return file_calls.boot_id(id) ? std::string(id) : std::string();
}

TemporaryFate temporary_fate(const TemporaryName& temporary, std::size_t size, const std::string& boot_id,
                             std::uint64_t newest_whole) {
    // Tested before the boot, so a held version is never adopted, whatever its boot or size.
    if (temporary.replaced) return TEMPORARY_REPLACED;
    // An empty boot id matches nothing, not even a temporary whose name carries none; both then
    // count as unflushed.
    bool this_boot = !boot_id.empty() && temporary.boot_id == boot_id;
    if (!this_boot) return TEMPORARY_UNFLUSHED;
    // With whole temporaries 4 and 7 of one chunk, newest_whole is 7: 4 is dropped and 7, not
    // being less than itself, is adopted.
    return size != CHUNK_FILE_SIZE || temporary.n < newest_whole ? TEMPORARY_DROPPED : TEMPORARY_ADOPTED;
}

std::vector<FoundTemporary> find_temporaries(const std::string& dir, const std::string& boot_id) {
    // The size is needed in both passes below but is not part of the result.
    struct Seen {
        FoundTemporary found;
        std::size_t size;
    };
    std::vector<Seen> seen;
    // A directory that cannot be opened gives an empty result, not an error.
    DIR* listing = opendir(dir.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        TemporaryName parsed;
        struct stat info;
        if (!parse_temporary_name(entry->d_name, &parsed)) continue;
        std::string path = dir + "/" + entry->d_name;
        // Only a regular file can be a save's.
        bool regular = file_calls.stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        seen.push_back(
            {{entry->d_name, parsed, TEMPORARY_UNFLUSHED}, regular ? static_cast<std::size_t>(info.st_size) : 0});
    }
    if (listing) closedir(listing);
    std::map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> newest;
    for (const Seen& s : seen) {
        // First pass: with newest_whole at 0 no temporary is too old, so this picks out the whole
        // ones of this boot and records the highest n for each position.
        if (temporary_fate(s.found.parsed, s.size, boot_id, 0) != TEMPORARY_ADOPTED) continue;
        std::uint64_t& n = newest[{s.found.parsed.pos.x, s.found.parsed.pos.y}];
        n = std::max(n, s.found.parsed.n);
    }
    std::vector<FoundTemporary> found;
    found.reserve(seen.size());
    for (Seen& s : seen) {
        // A position without a whole temporary of this boot gets 0 here, which changes no fate.
        std::uint64_t newest_whole = newest[{s.found.parsed.pos.x, s.found.parsed.pos.y}];
        s.found.fate = temporary_fate(s.found.parsed, s.size, boot_id, newest_whole);
        found.push_back(s.found);
    }
    // readdir promises no order, so sorting makes the result repeatable. Names compare as text:
    // number 10 comes before number 9.
    std::sort(found.begin(), found.end(),
              [](const FoundTemporary& a, const FoundTemporary& b) { return a.name < b.name; });
    return found;
}

bool keep_temporary_aside(const std::string& dir, const FoundTemporary& found, std::string* kept) {
    std::string temp = dir + "/" + found.name;
    // The kept name is built from the chunk's path, not the temporary's, so is_kept_aside_name
    // recognises it.
    return make_kept_name(chunk_file_path(dir, found.parsed.pos), KEPT_UNFLUSHED, kept, [&](const char* name) {
        return file_calls.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name, RENAME_NOREPLACE);
    });
}

bool adopt_temporary_now(const std::string& dir, const FoundTemporary& found) {
    std::string temp = dir + "/" + found.name;
    std::string path = chunk_file_path(dir, found.parsed.pos);
    std::string held = replaced_path(path, found.parsed.boot_id, found.parsed.n);
    bool holding = false;
    int fd = file_calls.open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    // fsync works on the file, not on one descriptor's writes, so a read-only open can flush what
    // an earlier process wrote. The flush and the hold must both succeed before the rename.
    if (fd < 0 || !sync_and_close(fd) || !hold_replaced(path, held, &holding)) return false;
    if (file_calls.rename(temp.c_str(), path.c_str()) == 0) return true;
    // The chunk file was not replaced, so the second name is removed again; the temporary stays
    // where it was.
    if (holding) give_up(held);
    return false;
}

bool drop_replaced_versions(const std::string& dir) {
    // No boot id is needed, because the replaced fate does not depend on it.
    std::vector<FoundTemporary> found = find_temporaries(dir, "");
    auto replaced = [](const FoundTemporary& f) { return f.fate == TEMPORARY_REPLACED; };
    // With nothing held, the directory flush is spared.
    if (std::none_of(found.begin(), found.end(), replaced)) return true;
    if (!sync_directory(dir)) return false;
    for (const FoundTemporary& f : found) {
        // An entry already gone counts as removed. Any other failure stops here and leaves the
        // rest for a later call.
        if (replaced(f) && file_calls.unlink((dir + "/" + f.name).c_str()) != 0 && errno != ENOENT) return false;
    }
    return true;
}

}  // namespace game
