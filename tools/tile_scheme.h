// The map's tiles, one scheme for the live server and the static export.
//
// Leaflet's CRS.Simple: a tile is 256 x 256 pixels, and at zoom 0 a map pixel
// is a world pixel (16 a tile, 512 a chunk); each zoom below halves that. The
// tile at zoom z, column i, row j covers map pixels [256 i, 256 i + 256) x
// [256 j, 256 j + 256) of that zoom; x grows east and y south.
//
// What each level shows:
// - 0: the sprite scale, the tiles as the game draws them;
// - -1 to -3: each the 2 x 2 means of the level above;
// - -4: the tile scale, a pixel a tile, the mean of its sprite's own texels;
// - -5 to -8: one tile a pixel, the one at the pixel's top-left corner, made
//   alone exactly as its chunk would make it, or read from its chunk's file;
// - -9: the biome scale, a pixel a chunk, in its biome's colour;
// - -10 to MIN_ZOOM: the mean colour of the biomes of a fixed 4 x 4 pattern
//   of the pixel's chunks, the middles of its quarters.
#ifndef KESTREL_TOOLS_TILE_SCHEME_H
#define KESTREL_TOOLS_TILE_SCHEME_H

#include <cstdint>
#include <string>
#include <vector>

#include "game/terrain.h"
#include "looks.h"
#include "map_world.h"
#include "png.h"
#include "world_files.h"

namespace tools {

inline constexpr int TILE_SIDE = 256;
inline constexpr int SPRITE_ZOOM = 0;
inline constexpr int TILE_ZOOM = -4;
inline constexpr int BIOME_ZOOM = -9;
inline constexpr int MIN_ZOOM = -16;

// Raised whenever the drawing changes, so that no browser or export keeps a
// tile drawn the old way.
inline constexpr std::uint64_t DRAWING_VERSION = 2;

struct TileAddress {
    int zoom;
    std::int64_t i;
    std::int64_t j;

    bool operator==(const TileAddress&) const = default;
};

struct TileAddressHash {
    std::size_t operator()(const TileAddress& a) const;
};

// The world tiles on a side of a map tile at the zoom.
std::int64_t tile_span(int zoom);
// False for a zoom outside the scheme, or a tile whose world tiles do not
// all have 64-bit grid positions.
bool tile_in_world(const TileAddress& address);
// The chunks under the tile.
ChunkRect tile_chunks(const TileAddress& address);

// What a tile is drawn from.
struct TileSources {
    const ChunkListing* listing;
    std::int64_t seed;
    bool saved_only;  // chunks without a file are transparent
    std::uint64_t atlas_hash;
    // An export's region, outside which everything is transparent: a cell is
    // shown when the chunk at its top-left corner lies within. The live map
    // has none.
    const ChunkRect* region = nullptr;
};

// Whether some of the tile lies outside the sources' region.
bool tile_clipped(const TileSources& sources, const TileAddress& address);

// Biome ids; NO_BIOME for a chunk that is not shown.
inline constexpr std::int64_t NO_BIOME = INT64_MIN;

// What each cell of a tile shows, row by row: a world tile (zoom -8 and
// above; from -4 up by its kind alone, no key kept), a chunk's biome (-9) or
// a mixture of biomes' colours (below).
struct TileCells {
    int side = 0;  // cells a side
    std::vector<TileKey> keys;
    std::vector<std::int64_t> biomes;
    std::vector<game::Color> colours;
    // The keys as the kinds of tile they name, in the order they first come,
    // and each cell's kind: a tile holds only a few, so what is done for
    // each kind is done once.
    std::vector<TileKey> kinds;
    std::vector<std::uint16_t> cell_kinds;
};

void gather_tile(const TileSources& sources, const TileAddress& address, TileCells* cells);

// Derived from everything the picture is drawn from, so it changes exactly
// when the picture may; quoted, as HTTP has it.
std::string tile_etag(const TileSources& sources, const TileAddress& address, const TileCells& cells);

// The PNG: FAST_TILES for the live map, where the time to a new tile counts
// and tiles are kept in memory; SMALL_TILES for an export, which is written
// once and fetched many times.
enum TileSize { FAST_TILES, SMALL_TILES };

std::string draw_tile(const Atlas& atlas, const TileSources& sources, const TileAddress& address,
                      const TileCells& cells, TileSize size, png::ImageCompressor* compressor);

// The chunks' biomes of a tile at the biome scale, a character each, row by
// row: '0' to '3' a biome id, '?' an id of no biome, '.' a chunk not shown.
std::string biome_block(const TileSources& sources, std::int64_t i, std::int64_t j);

// The tile generate_chunk puts at grid position (x, y) when its chunk has
// this biome, made alone.
game::Tile generated_tile(std::int64_t x, std::int64_t y, std::int64_t seed, game::BiomeType chunk_biome);

}  // namespace tools

#endif
