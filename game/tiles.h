// The tile record and the catalogue of tiles: one table of the kinds of tile
// and one of the tiles, from which every list of them is made.
#ifndef KESTREL_GAME_TILES_H
#define KESTREL_GAME_TILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "game/math.h"
#include "game/values.h"

namespace game {

// The kinds of tile, in the order of their values (which chunk files store),
// with whether a tile of the kind blocks a step: trees and cacti are solid
// and water cannot be waded.
#define KESTREL_TILE_TYPES(X) \
    X(NOTHING, false)         \
    X(SOLID, true)            \
    X(FOLIAGE, false)         \
    X(WATER, true)

// Held in one byte, so any byte read from a chunk file is a legal value.
enum TileType : std::uint8_t {
#define KESTREL_TILE_TYPE_VALUE(name, blocks) name,
    KESTREL_TILE_TYPES(KESTREL_TILE_TYPE_VALUE)
#undef KESTREL_TILE_TYPE_VALUE
};

struct TileTypeInfo {
    const char* name;
    bool blocks;
};

inline constexpr TileTypeInfo TILE_TYPES[] = {
#define KESTREL_TILE_TYPE_INFO(name, blocks) {#name, blocks},
    KESTREL_TILE_TYPES(KESTREL_TILE_TYPE_INFO)
#undef KESTREL_TILE_TYPE_INFO
};

inline constexpr std::size_t TILE_TYPE_COUNT = std::size(TILE_TYPES);

// nullptr for a value that names no kind.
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

// Every tile the game makes is a copy of one of these: name, atlas cell
// (column, row), tint (r, g, b, a), kind, interactable, tree.
// clang-format off
#define KESTREL_TILES(X)                                                      \
    X(nothing_tile, 0, 0, 0, 0, 0, 255, NOTHING, false, false)               \
    X(grass_tile, 5, 0, 50, 120, 25, 255, FOLIAGE, false, false)             \
    X(tree_tile, 0, 1, 10, 60, 15, 255, SOLID, true, true)                   \
    X(double_tree_tile, 3, 2, 10, 60, 15, 255, SOLID, true, true)            \
    X(water_tile, 19, 1, 5, 10, 70, 255, WATER, false, false)                \
    X(shallow_water_tile, 19, 1, 5, 40, 80, 255, WATER, false, false)        \
    X(cactus_tile, 6, 1, 5, 40, 0, 255, SOLID, false, false)                 \
    X(dead_bush_tile, 6, 2, 145, 100, 30, 255, FOLIAGE, false, false)

#define KESTREL_TILE_RECORD(name, column, row, r, g, b, a, type, interactable, is_tree) \
    Tile{{column, row}, {r, g, b, a}, type, interactable, is_tree}
// clang-format on

#define KESTREL_TILE_CONSTANT(name, ...) inline constexpr Tile name = KESTREL_TILE_RECORD(name, __VA_ARGS__);
KESTREL_TILES(KESTREL_TILE_CONSTANT)
#undef KESTREL_TILE_CONSTANT

inline constexpr Tile TILE_CATALOGUE[] = {
#define KESTREL_TILE_ENTRY(name, ...) KESTREL_TILE_RECORD(name, __VA_ARGS__),
    KESTREL_TILES(KESTREL_TILE_ENTRY)
#undef KESTREL_TILE_ENTRY
};

// The player's sprite is drawn from the atlas too, tinted with this; the
// atlas is made with the tints it is drawn with.
inline constexpr Color PLAYER_TINT{30, 100, 120, 255};

// The atlas whose 16 x 16 cells the tiles' atlas_pos name.
inline constexpr const char* TILEMAP_PATH = "assets/tiles.png";

// The places the atlas is looked for, in order: TILEMAP_PATH in the working
// directory, beside the executable, and in the share folder of the prefix
// the executable is installed in.
std::vector<std::string> tilemap_places();
// The first of them that holds a file; empty when none does.
std::string find_tilemap();
// Every place looked in, as one list ("a, b and c"), to say when none holds a file.
std::string tried_tilemap_places();

// Eight of a tile's bytes from byte at as one word.
inline std::uint64_t tile_word(const Tile& tile, std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&tile) + at, sizeof word);
    return word;
}

// Every field, so tiles read from files compare exactly: the 23 bytes as
// three words, the last overlapping the second by a byte, inline, where
// memcmp of 23 bytes is a call a tile and a checked chunk asks for a
// thousand of them.
inline bool tiles_equal(const Tile& a, const Tile& b) {
    static_assert(sizeof(Tile) == 23);
    return ((tile_word(a, 0) ^ tile_word(b, 0)) | (tile_word(a, 8) ^ tile_word(b, 8)) |
            (tile_word(a, 15) ^ tile_word(b, 15))) == 0;
}

// One of the tiles the game makes, every field as it makes it.
bool is_catalogue_tile(const Tile& tile);
// A step onto the tile is blocked; a kind that names no kind blocks nothing.
bool tile_blocks(const Tile& tile);

}  // namespace game

#endif
