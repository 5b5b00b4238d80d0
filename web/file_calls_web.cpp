// The world library's file calls in the browser. The files live in
// emscripten's memory file system, filled from the browser's store
// (web/store.js) before the game starts; every file that takes a world's
// name (a chunk file, world.txt, player.txt) is handed to the store at
// once, which keeps it in IndexedDB with one put. So reads stay synchronous
// and a save never waits: its put completes after the frame.
//
// There is no kernel AIO (io_setup fails with ENOSYS, so each flush is made
// in place), no renameat2 (RENAME_NOREPLACE is checked first, which nothing
// can race on one thread), no hard link (a copy stands for one) and no boot
// id (one made for each page load).
#include <emscripten.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "game/store/file_calls.h"

// Defined in web/store.js.
extern "C" {
void kestrel_store_put(const char* path);
void kestrel_store_remove(const char* path);
void kestrel_page_id(char* id, int size);
}

namespace game {

namespace {

constexpr std::size_t CHUNK_COPY_SIZE = 64 * 1024;

int open_file(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int rename_file(const char* from, const char* to) {
    if (::rename(from, to) != 0) return -1;
    kestrel_store_remove(from);
    kestrel_store_put(to);
    return 0;
}

int rename_file_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (from_dir != AT_FDCWD || to_dir != AT_FDCWD || (flags & ~RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    struct stat info;
    if ((flags & RENAME_NOREPLACE) != 0 && ::lstat(to, &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename_file(from, to);
}

// What the world library links is never written in place afterwards (a
// file is only ever replaced by a rename), so a copy under the new name
// stands for a link: the same bytes under both names.
int link_file(const char* from, const char* to) {
    struct stat info;
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int out = ::fstat(in, &info) == 0 ? ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777) : -1;
    char buffer[CHUNK_COPY_SIZE];
    ssize_t n = 0;
    bool copied = out >= 0;
    while (copied && (n = ::read(in, buffer, sizeof buffer)) > 0) copied = ::write(out, buffer, n) == n;
    copied = copied && n == 0;
    int error = errno;
    ::close(in);
    if (out >= 0 && (::close(out) != 0 || !copied)) ::unlink(to);
    if (!copied) {
        errno = error;
        return -1;
    }
    kestrel_store_put(to);
    return 0;
}

int unlink_file(const char* path) {
    if (::unlink(path) != 0) return -1;
    kestrel_store_remove(path);
    return 0;
}

// A lone tab holds its world by the page's Web Lock, taken before the game
// starts; the memory file system has no other holder to keep out.
int lock_file(int, int) {
    return 0;
}

long no_aio_setup(unsigned, aio_context_t*) {
    errno = ENOSYS;
    return -1;
}

long no_aio_submit(aio_context_t, long, iocb**) {
    errno = ENOSYS;
    return -1;
}

long no_aio_getevents(aio_context_t, long, long, io_event*, timespec*) {
    errno = ENOSYS;
    return -1;
}

long no_aio_destroy(aio_context_t) {
    return 0;
}

bool page_id(char* id) {
    kestrel_page_id(id, static_cast<int>(BOOT_ID_SIZE));
    return std::strlen(id) == BOOT_ID_SIZE - 1;
}

constexpr FileCalls BROWSER_CALLS{
    open_file, ::close, ::read,  ::write, ::fsync,      rename_file,   rename_file_at,   link_file,      unlink_file,
    lock_file, ::stat,  ::fstat, ::mkdir, no_aio_setup, no_aio_submit, no_aio_getevents, no_aio_destroy, page_id};

}  // namespace

FileCalls system_file_calls() {
    return BROWSER_CALLS;
}

FileCalls file_calls = BROWSER_CALLS;

}  // namespace game
