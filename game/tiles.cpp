#include "game/tiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

namespace {

// The folder the running executable is in, or "" when it cannot be told.
std::string executable_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

std::vector<std::string> tilemap_places() {
    std::vector<std::string> places{TILEMAP_PATH};
    std::string dir = executable_dir();
    if (!dir.empty()) {
        places.push_back(dir + "/" + TILEMAP_PATH);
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
    return tile.type < TILE_TYPE_COUNT && TILE_TYPES[tile.type].blocks;
}

}  // namespace game
