// The live map's drawn tiles, kept in memory up to a size, the least
// recently used going first. Safe to use from any thread at once.
#ifndef KESTREL_TOOLS_TILE_CACHE_H
#define KESTREL_TOOLS_TILE_CACHE_H

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tile_scheme.h"

namespace tools {

struct DrawnTile {
    std::uint64_t stamps = 0;  // of the files it was drawn from
    std::string etag;
    std::shared_ptr<const std::string> png;  // shared with the answers that send it
};

// The cache is cut into shards by address, each with a lock of its own, so
// that the event loops do not queue for one lock.
struct TileShard {
    std::mutex mutex;
    std::list<TileAddress> order;  // most recent first
    struct Entry {
        DrawnTile tile;
        std::list<TileAddress>::iterator place;
    };
    std::unordered_map<TileAddress, Entry, TileAddressHash> entries;
    std::size_t bytes = 0;
};

inline constexpr std::size_t TILE_CACHE_SHARDS = 16;

struct TileCache {
    std::array<TileShard, TILE_CACHE_SHARDS> shards;
};

// False when the tile is not kept; a tile found counts as used.
bool find_tile(TileCache* cache, const TileAddress& address, DrawnTile* tile);
// In place of any kept before at the address.
void keep_tile(TileCache* cache, const TileAddress& address, const DrawnTile& tile);

}  // namespace tools

#endif
