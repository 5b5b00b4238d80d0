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
#include <unordered_map>
#include <vector>

namespace tools {

inline constexpr std::size_t PMTILES_HEADER_SIZE = 127;

// 0 at zoom 0, and on along each zoom's Hilbert curve; x and y below 2^z.
std::uint64_t pmtiles_tile_id(int z, std::uint64_t x, std::uint64_t y);

struct PmEntry {
    std::uint64_t id;
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t run_length;
};

// An archive being written, its tiles added in the order of their ids. The
// tile data goes to a file as it comes, so no more than the directory is
// held; the same tiles always make the same bytes: each distinct content
// once (the first tile that has it places it), runs of one content as one
// entry, and directories gzipped at a fixed level.
struct PmWriter {
    int data_fd = -1;  // read and written
    std::uint64_t data_size = 0;
    std::uint64_t tile_count = 0;
    std::vector<PmEntry> entries;
    // Contents placed, by their hash: the offsets of those with it.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> placed;
    std::uint64_t contents = 0;
};

// False with errno when the data file could not be written or read.
bool add_pmtile(PmWriter* writer, std::uint64_t id, const std::string& bytes);

struct PmZooms {
    int min_zoom = 0;
    int max_zoom = 0;
};

// The header and directories, then the tile data, written to out_fd; false
// with errno.
bool finish_pmtiles(const PmWriter& writer, PmZooms zooms, const std::string& metadata, int out_fd);

// An archive as written before, read for the bytes of its tiles.
struct PmReader {
    int fd = -1;
    std::uint64_t data_offset = 0;
    std::uint64_t data_size = 0;
    std::vector<PmEntry> entries;  // leaves resolved, by id
    std::string header;
};

// False when the file is missing or not an archive as finish_pmtiles
// writes them; the reader then holds nothing.
bool open_pmtiles(int dir_fd, const std::string& name, PmReader* reader);
void close_pmtiles(PmReader* reader);
// False when the archive has no such tile or it cannot be read.
bool read_pmtile(const PmReader& reader, std::uint64_t id, std::string* bytes);

}  // namespace tools

#endif
