// The names in a world's chunks directory, and the rule for a world's own
// name.
//
//   <x>_<y>.chunk                  a chunk file; x and y in decimal as the
//                                  formatter prints them: a minus only when
//                                  negative, no leading zero, no plus
//   .<x>_<y>.chunk.<boot>.<n>.tmp  a save under way: written in the boot of
//                                  that id (the kernel's boot_id), the n-th
//                                  of the world's saves; earlier builds
//                                  left ".<x>_<y>.chunk[.<n>].tmp"
//   .<x>_<y>.chunk.<boot>.<n>.old  the version the n-th save's rename
//                                  replaced, held (a second link) until the
//                                  folder's flush makes that rename last, so
//                                  that its blocks cannot be written over
//                                  while the disk may still name them
//   <x>_<y>.chunk.short[.<n>]      a file too short to be a chunk, kept aside
//   <x>_<y>.chunk.long[.<n>]       a file too long, found at a save, kept aside
//   <x>_<y>.chunk.damaged[.<n>]    any other damaged file, kept aside
//   <x>_<y>.chunk.unflushed[.<n>]  a save from before a power cut whose flush
//                                  may not have completed, kept aside
//
// Exactly one name belongs to each chunk: "-0_0.chunk", "01_0.chunk" and
// "+1_0.chunk" are no chunk file's. Reading a name never fails loudly: a name
// that is not exactly one of these is not the game's, and the game never
// reads, writes or removes the entry it names.
#ifndef KESTREL_GAME_CHUNK_NAMES_H
#define KESTREL_GAME_CHUNK_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "game/math.h"

namespace game {

// 1 to 64 of A-Z, a-z, 0-9, _ and -: a name that is one folder, and no
// other, under the data folder's worlds.
inline constexpr std::size_t MAX_WORLD_NAME = 64;
bool is_world_name(const std::string& name);

// The folder of the world of that name under the data folder, and its
// chunks folder.
std::string world_path(const std::string& data_dir, const std::string& name);
std::string chunks_dir_path(const std::string& data_path);
std::string chunk_file_path(const std::string& chunks_dir, Vec2i pos);
// The name of the n-th save under way beside the file, in the boot of that
// id; without one, the n-th name of a temporary of any file.
std::string temporary_path(const std::string& path, const std::string& boot_id, std::uint64_t n);
// The name that holds the version the n-th save's rename replaces.
std::string replaced_path(const std::string& path, const std::string& boot_id, std::uint64_t n);

// What a chunk's temporary name tells.
struct TemporaryName {
    Vec2i pos{};
    std::string boot_id;  // empty: no boot is known
    std::uint64_t n = 0;
    bool replaced = false;  // a replaced version held, not a save
};

enum KeptAside { KEPT_SHORT, KEPT_LONG, KEPT_DAMAGED, KEPT_UNFLUSHED };
// The n-th name for a file kept aside.
std::string kept_path(const std::string& path, KeptAside why, int n);

// True only for the name the game itself gives the chunk.
bool parse_chunk_file_name(const std::string& name, Vec2i* pos);
// Both a save's temporary and a replaced version held.
bool parse_temporary_name(const std::string& name, TemporaryName* temporary);
bool is_temporary_name(const std::string& name);
bool is_kept_aside_name(const std::string& name, KeptAside* why = nullptr);

}  // namespace game

#endif
