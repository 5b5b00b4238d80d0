// PMTiles (version 3): a whole tile pyramid as one file, read by HTTP range
// requests, so that any object store or CDN can host it as it is.
//
// The file is the 127-byte header, the root directory, the metadata (JSON),
// the leaf directories and the tile data. A directory is a list of entries
// (tile id, offset, length, run length), written column by column as
// varints: the count, the ids as deltas, the run lengths, the lengths, then
// the offsets (0 for one that follows on from the entry before, else the
// offset plus 1). An entry of run length 0 points at a leaf directory. Tile
// ids number the tiles of every zoom along a Hilbert curve, zoom after zoom.
#ifndef KESTREL_TOOLS_PMTILES_H
#define KESTREL_TOOLS_PMTILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// 0 at zoom 0, and on along each zoom's Hilbert curve; x and y below 2^z.
std::uint64_t pmtiles_tile_id(int z, std::uint64_t x, std::uint64_t y);

struct PmTile {
    std::uint64_t id;
    std::string bytes;  // a PNG
};

struct PmArchive {
    std::vector<PmTile> tiles;  // any order; ids distinct
    int min_zoom = 0;
    int max_zoom = 0;
    std::string metadata;  // JSON
};

// The file's bytes. The same tiles always make the same bytes: tile data in
// the order of the ids, each distinct content once (the first tile that has
// it places it), runs of one content as one entry, and directories gzipped
// at a fixed level.
std::string pmtiles_bytes(PmArchive archive);

}  // namespace tools

#endif
