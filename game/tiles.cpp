#include "game/tiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace game {

const char* enum_name(TileType type) {
    return type < TILE_TYPE_COUNT ? TILE_TYPES[type].name : nullptr;
}

namespace {

// Which catalogue tile a tile could be, from three of its fields: a slot of
// 64 that no two catalogue tiles share (checked below; a new tile that
// collides needs other multipliers). One comparison then decides, where
// trying each tile in turn mispredicts on the mixture a chunk holds.
constexpr std::size_t CATALOGUE_SLOTS = 64;

constexpr std::size_t catalogue_slot(const Tile& tile) {
    std::uint64_t mix = static_cast<std::uint64_t>(tile.atlas_pos.x) * 7 +
                        static_cast<std::uint64_t>(tile.atlas_pos.y) * 3 + tile.color.g;
    return mix % CATALOGUE_SLOTS;
}

// The catalogue index in each slot, or -1.
constexpr std::array<int, CATALOGUE_SLOTS> catalogue_slots() {
    std::array<int, CATALOGUE_SLOTS> slots{};
    slots.fill(-1);
    for (std::size_t i = 0; i < std::size(TILE_CATALOGUE); ++i)
        slots[catalogue_slot(TILE_CATALOGUE[i])] = static_cast<int>(i);
    return slots;
}

constexpr std::array<int, CATALOGUE_SLOTS> CATALOGUE_INDEX = catalogue_slots();

constexpr bool catalogue_slots_distinct() {
    for (std::size_t i = 0; i < std::size(TILE_CATALOGUE); ++i)
        if (CATALOGUE_INDEX[catalogue_slot(TILE_CATALOGUE[i])] != static_cast<int>(i)) return false;
    return true;
}
static_assert(catalogue_slots_distinct());

}  // namespace

bool is_catalogue_tile(const Tile& tile) {
    int index = CATALOGUE_INDEX[catalogue_slot(tile)];
    return index >= 0 && tiles_equal(tile, TILE_CATALOGUE[index]);
}

namespace {

// The folder the running executable is in, or "" when it cannot be told.
std::string executable_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

std::vector<std::string> tilemap_places() {
    std::vector<std::string> places{TILEMAP_PATH};
    std::string dir = executable_dir();
    if (!dir.empty()) {
        places.push_back(dir + "/" + TILEMAP_PATH);
        // From /usr/bin this gives /usr/bin/../share/kestrel/assets/tiles.png.
        places.push_back(dir + "/../share/kestrel/" + TILEMAP_PATH);
    }
    return places;
}

std::string find_tilemap() {
    for (const std::string& place : tilemap_places()) {
        struct stat info;
        if (stat(place.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return place;
    }
    return "";
}

std::string tried_tilemap_places() {
    std::string places;
    std::vector<std::string> tried = tilemap_places();
    for (std::size_t i = 0; i < tried.size(); ++i) {
        const char* separator = i == 0 ? "" : i + 1 == tried.size() ? " and " : ", ";
        places += separator + tried[i];
    }
    return places;
}

bool tile_blocks(const Tile& tile) {
    // The range test must come first: a type byte of 200 would index past the four kinds.
    return tile.type < TILE_TYPE_COUNT && TILE_TYPES[tile.type].blocks;
}

}  // namespace game
