// How the game and the tools read files: a regular file only, so that a
// FIFO or a device named in its place never blocks; every read retried on
// EINTR and every failure said; and never more of a file in memory than its
// reader allows, whatever its size. And the standard descriptors kept
// taken, so that no file the game opens ever lands on one of them.
#ifndef KESTREL_GAME_FILES_H
#define KESTREL_GAME_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace game {

// Descriptors 0 to 2 that are closed opened on /dev/null, before anything
// else is opened: a file that took one would receive what is printed. False
// with errno when /dev/null cannot be opened.
bool claim_standard_descriptors();

// The file of that name in the directory (AT_FDCWD for the working one)
// opened for reading, when it is a regular file; links are followed unless
// follow_links is false. -1, with *why, otherwise; errno is ENOENT when
// there is nothing of that name.
int open_regular_file(int dir_fd, const std::string& name, bool follow_links, std::string* why);

// Up to size bytes, short only at the end of the file: the count, or -1
// with errno.
ssize_t read_fully(int fd, void* buffer, std::size_t size);

enum FileReadStatus { FILE_READ, FILE_MISSING, FILE_TOO_LARGE, FILE_UNREADABLE };

struct FileRead {
    FileReadStatus status = FILE_READ;
    std::string why;  // when not read
};

// The whole of a regular file that holds at most limit bytes; no more than
// limit + 1 bytes are ever read of it.
FileRead read_whole_file(const std::string& path, std::size_t limit, std::string* bytes);
FileRead read_whole_file_at(int dir_fd, const std::string& name, bool follow_links, std::size_t limit,
                            std::string* bytes);

}  // namespace game

#endif
