#include "tiles.h"

#include <cstring>

namespace game {

const char* enum_name(TileType type) {
    return type < TILE_TYPE_COUNT ? TILE_TYPES[type].name : nullptr;
}

bool tiles_equal(const Tile& a, const Tile& b) {
    return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}

bool is_catalogue_tile(const Tile& tile) {
    for (const Tile& known : TILE_CATALOGUE) {
        if (tiles_equal(tile, known)) return true;
    }
    return false;
}

bool tile_blocks(const Tile& tile) {
    return tile.type < TILE_TYPE_COUNT && TILE_TYPES[tile.type].blocks;
}

}  // namespace game
