// What every kind of map kestrel-map makes is drawn from.
#ifndef KESTREL_TOOLS_MAP_WORLD_H
#define KESTREL_TOOLS_MAP_WORLD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "sprites.h"

namespace tools {

struct MapWorld {
    std::string folder;  // DATA/worlds/NAME, or the folder given
    std::string name;    // its last part, as the game names worlds
    std::int64_t seed = 0;
    bool saved_only = false;  // chunks without a file left transparent
    Atlas atlas;
    std::uint64_t atlas_hash = 0;
    int threads = 1;
};

// "12.3 MB", for the lines that say what was written.
std::string format_size(std::uint64_t bytes);

// A 64-bit hash, for ETags and for telling versions of files apart; a word,
// or bytes, mixed into it.
std::uint64_t hash_word(std::uint64_t hash, std::uint64_t word);
std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t hash = 0);

}  // namespace tools

#endif
