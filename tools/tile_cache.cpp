/*
 * Each address hashes to one shard, whose list and map hold the same addresses; both functions
 * change list, map and byte count together under that shard's lock.
 */
#include "tile_cache.h"

namespace tools {

namespace {

// Drawn tiles kept: tens of thousands of tiles, the views of a long visit.
constexpr std::size_t CACHE_BYTES = std::size_t{128} << 20;

TileShard& shard_of(TileCache* cache, const TileAddress& address) {
    return cache->shards[TileAddressHash{}(address) % TILE_CACHE_SHARDS];
}

constexpr std::size_t ENTRY_OVERHEAD = 200;

// Reads through png, so a tile to be kept must have one.
std::size_t entry_bytes(const DrawnTile& tile) {
    return tile.png->size() + tile.etag.size() + ENTRY_OVERHEAD;
}

}  // namespace

bool find_tile(TileCache* cache, const TileAddress& address, DrawnTile* tile) {
    TileShard& shard = shard_of(cache, address);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(address);
    if (found == shard.entries.end()) return false;
    // Splicing moves the node itself, so the iterator stored in the entry stays valid.
    shard.order.splice(shard.order.begin(), shard.order, found->second.place);
    *tile = found->second.tile;
    return true;
}

void keep_tile(TileCache* cache, const TileAddress& address, const DrawnTile& tile) {
    TileShard& shard = shard_of(cache, address);
    std::lock_guard lock(shard.mutex);
    auto found = shard.entries.find(address);
    // The old entry goes first, as emplace would not replace it.
    if (found != shard.entries.end()) {
        shard.bytes -= entry_bytes(found->second.tile);
        shard.order.erase(found->second.place);
        shard.entries.erase(found);
    }
    shard.order.push_front(address);
    shard.entries.emplace(address, TileShard::Entry{tile, shard.order.begin()});
    shard.bytes += entry_bytes(tile);
    // A shard's share is 128 MiB / 16 = 8 MiB; a tile bigger than that evicts the others, then
    // itself.
    while (shard.bytes > CACHE_BYTES / TILE_CACHE_SHARDS && !shard.order.empty()) {
        auto last = shard.entries.find(shard.order.back());
        shard.bytes -= entry_bytes(last->second.tile);
        shard.entries.erase(last);
        shard.order.pop_back();
    }
}

}  // namespace tools
