// The tile record, the catalogue of tiles and the tile atlas.
#ifndef KESTREL_GAME_TILES_H
#define KESTREL_GAME_TILES_H

#include <cstdint>

#include "math.h"
#include "raylib.h"

namespace game {

// Held in one byte, so any byte read from a chunk file is a legal value.
enum TileType : std::uint8_t {
    NOTHING = 0,
    SOLID = 1,
    FOLIAGE = 2,
    WATER = 3,
};

const char* enum_name(TileType type);

// Packed to 23 bytes; chunk files store exactly these fields. The flags are
// bytes rather than bools so that a flag byte other than 0 or 1 read from a
// file is still a legal value.
#pragma pack(push, 1)
struct Tile {
    Vec2i atlas_pos;
    Color color;
    TileType type;
    std::uint8_t interactable;
    std::uint8_t is_tree;
};
#pragma pack(pop)
static_assert(sizeof(Tile) == 23);

inline constexpr Tile nothing_tile{{0, 0}, {0, 0, 0, 255}, NOTHING, false, false};
inline constexpr Tile grass_tile{{5, 0}, {50, 120, 25, 255}, FOLIAGE, false, false};
inline constexpr Tile tree_tile{{0, 1}, {10, 60, 15, 255}, SOLID, true, true};
inline constexpr Tile double_tree_tile{{3, 2}, {10, 60, 15, 255}, SOLID, true, true};
inline constexpr Tile water_tile{{19, 1}, {5, 10, 70, 255}, WATER, false, false};
inline constexpr Tile shallow_water_tile{{19, 1}, {5, 40, 80, 255}, WATER, false, false};
inline constexpr Tile cactus_tile{{6, 1}, {5, 40, 0, 255}, SOLID, false, false};
inline constexpr Tile dead_bush_tile{{6, 2}, {145, 100, 30, 255}, FOLIAGE, false, false};

// Every tile the game makes is a copy of one of these.
inline constexpr Tile TILE_CATALOGUE[] = {
    nothing_tile, grass_tile, tree_tile, double_tree_tile, water_tile, shallow_water_tile, cactus_tile, dead_bush_tile,
};

// Every field, so tiles read from files compare exactly.
bool tiles_equal(const Tile& a, const Tile& b);
bool is_catalogue_tile(const Tile& tile);

inline constexpr const char* TILEMAP_PATH = "assets/tiles.png";

extern Texture2D tilemap_image;

void load_tilemap();
void unload_tilemap();

// One 16 x 16 atlas cell (column, row) with its top-left at a world position.
void draw_tile(Vec2 cell, Vec2 position, Color tint);

}  // namespace game

#endif
