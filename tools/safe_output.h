// Where the map tool may write, and how: never into a world, and never over
// a file except by a complete new one renamed into its place.
#ifndef KESTREL_TOOLS_SAFE_OUTPUT_H
#define KESTREL_TOOLS_SAFE_OUTPUT_H

#include <string>

namespace tools {

// "a/b" is "a" and "b", "b" is "." and "b", "/b" is "/" and "b".
void split_path(const std::string& path, std::string* dir, std::string* name);

// The path with every link followed, also a dangling one, so that what is
// checked is the file that would be replaced; its directory made absolute.
// False with errno.
bool resolve_path(const std::string& path, std::string* resolved);

// The world folder that the directory (absolute, links resolved) is or lies
// in, or "" when none: the world given, any folder that holds a chunks
// directory or a world.lock, or a directory that holds a chunk file.
std::string world_around(const std::string& dir, const std::string& world);

// A new temporary beside the name in the directory, made with O_EXCL |
// O_NOFOLLOW and mode 0644 under the umask; the open descriptor, or -1 with
// errno.
int create_temporary(int dir_fd, const std::string& name, std::string* temporary);

// The bytes as the file of that name in the directory: a temporary written,
// flushed and renamed over it, and the directory flushed. On failure only
// the temporary is removed (a failed flush of the directory comes after the
// rename, so the new file stays); false with errno.
bool write_file_atomically(int dir_fd, const std::string& name, const std::string& bytes);

}  // namespace tools

#endif
