// The chunk record: a 32 x 32 block of tiles. Terrain makes chunks and the
// world keeps them, so both include this rather than each other.
#ifndef KESTREL_GAME_CHUNK_H
#define KESTREL_GAME_CHUNK_H

#include <cstdint>

#include "math.h"
#include "tiles.h"

namespace game {

inline constexpr std::int64_t TILE_SIZE = 16;
inline constexpr std::int64_t CHUNK_SIZE = 32;

struct Chunk {
    Vec2i pos;
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE];  // [local x][local y]
    std::int32_t biome_id;
};

}  // namespace game

#endif
