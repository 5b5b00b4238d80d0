// What makes a folder a world's, and the one rule for anything the game or
// a tool writes beside worlds: nothing is ever written inside one, where a
// chunk file or the record could be replaced or a second world mixed in.
#ifndef KESTREL_GAME_WORLD_FOLDER_H
#define KESTREL_GAME_WORLD_FOLDER_H

#include <string>

namespace game {

// Through the file-call table: symbolic links are followed. False with errno
// when the directory cannot be made, which the game only says when it cannot
// go on.
bool is_directory(const std::string& path);
bool make_directory(const std::string& path);

// "a/b" is "a" and "b", "b" is "." and "b", "/b" is "/" and "b".
void split_path(const std::string& path, std::string* dir, std::string* name);

// The path with every link followed, also a dangling one, so that what is
// checked is the file that would be made or replaced; its directory made
// absolute. False with errno.
bool resolve_path(const std::string& path, std::string* resolved);

// Some chunk file, by the name the game gives one, in the directory.
bool holds_chunk_files(const std::string& dir);
// Some chunk file in the world's chunks directory.
bool has_chunk_files(const std::string& world_dir);

// The world folder that the path (absolute, links resolved) is or lies in,
// or "" when none: the world given (may be ""), any folder that holds a
// chunks directory or a world.txt, or a directory that holds a chunk file.
std::string world_around(const std::string& path, const std::string& world);

}  // namespace game

#endif
