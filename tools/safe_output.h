// Where the map tool may write, and how: never into a world, and never over
// a file except by a complete new one renamed into its place.
#ifndef KESTREL_TOOLS_SAFE_OUTPUT_H
#define KESTREL_TOOLS_SAFE_OUTPUT_H

#include <string>

#include "game/store/world_folder.h"

namespace tools {

// Where a path lies, and whether in a world: the world library's one rule.
using game::resolve_path;
using game::split_path;
using game::world_around;

// A new temporary beside the name in the directory, made with O_EXCL |
// O_NOFOLLOW and mode 0644 under the umask; the open descriptor, or -1 with
// errno.
int create_temporary(int dir_fd, const std::string& name, std::string* temporary);

// The bytes as the file of that name in the directory: a temporary written,
// flushed and renamed over it, so that the name reaches the disk only after
// its data. The rename lasts once the caller flushes the directory: once,
// after the last file it writes there, not once a file (an export writes
// tens of thousands). On failure only the temporary is removed; false with
// errno.
bool write_file_atomically(int dir_fd, const std::string& name, const std::string& bytes);

}  // namespace tools

#endif
