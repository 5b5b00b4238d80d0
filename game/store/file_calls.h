// Every call the world library makes on the file system, through one table,
// so that a test can fail or delay any one of them and another build can
// put its own storage behind the same few calls. The table starts out as
// the system's own calls; whoever swaps an entry keeps the old one to call
// through, and puts it back when done.
//
// The calls take and return what the system calls of the same names do,
// errno included. boot_id writes the kernel's boot id (36 characters and a
// terminating zero) and returns false with errno when it cannot be read.
#ifndef KESTREL_GAME_FILE_CALLS_H
#define KESTREL_GAME_FILE_CALLS_H

#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace game {

inline constexpr std::size_t BOOT_ID_SIZE = 37;

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    int (*stat)(const char* path, struct stat* info);
    int (*fstat)(int fd, struct stat* info);
    int (*mkdir)(const char* path, mode_t mode);
    long (*io_setup)(unsigned events, aio_context_t* context);
    long (*io_submit)(aio_context_t context, long count, iocb** requests);
    long (*io_getevents)(aio_context_t context, long least, long most, io_event* events, timespec* timeout);
    long (*io_destroy)(aio_context_t context);
    bool (*boot_id)(char* id);  // room for BOOT_ID_SIZE
};

// The one table, like the C library's own, shared by the whole process.
extern FileCalls file_calls;
// The system's calls, as the table holds them at start.
FileCalls system_file_calls();

}  // namespace game

#endif
