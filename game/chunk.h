// The chunk record: a 32 x 32 block of tiles. Terrain makes chunks and the
// world keeps them, so both include this rather than each other.
#ifndef KESTREL_GAME_CHUNK_H
#define KESTREL_GAME_CHUNK_H

#include <cstdint>
#include <cstring>

#include "game/math.h"
#include "game/tiles.h"

namespace game {

inline constexpr std::int64_t TILE_SIZE = 16;
inline constexpr std::int64_t CHUNK_SIZE = 32;

struct Chunk {
    Vec2i pos;
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE];  // [local x][local y]
    std::int32_t biome_id;
};

// Every field; the tile records are packed, so they compare as bytes.
inline bool chunks_equal(const Chunk& a, const Chunk& b) {
    return a.pos == b.pos && a.biome_id == b.biome_id && std::memcmp(a.tiles, b.tiles, sizeof a.tiles) == 0;
}

}  // namespace game

#endif
