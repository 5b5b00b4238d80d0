// A world's chunk files as the tools read them: never written, and taken as
// the game would play them.
#ifndef KESTREL_TOOLS_WORLD_FILES_H
#define KESTREL_TOOLS_WORLD_FILES_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/chunk.h"
#include "game/store/chunk_io.h"

namespace tools {

// What tells one version of a file from the next: a save puts a new file in
// the old one's place, with a new inode and change time.
struct FileStamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& info);

struct ChunkFile {
    game::Vec2i pos;
    FileStamp stamp;
};

// The listing's order: by row, then column.
bool row_then_column(const ChunkFile& a, const ChunkFile& b);

// The files of a chunks directory that the game would open, by row, then
// column.
struct ChunkListing {
    std::string dir;
    std::vector<ChunkFile> files;
};

// Chunk positions, inclusive.
struct ChunkRect {
    game::Vec2i from;
    game::Vec2i to;
};

// Empty when the directory cannot be read (a world not played yet).
ChunkListing list_chunk_files(const std::string& chunks_dir);
// The listed files within the rectangle, in order.
void for_files_within(const ChunkListing& listing, const ChunkRect& rect,
                      const std::function<void(const ChunkFile&)>& visit);
bool is_listed(const ChunkListing& listing, game::Vec2i pos);
// The versions of the listed files within the rectangle, as one hash.
std::uint64_t stamps_within(const ChunkListing& listing, const ChunkRect& rect);

// The chunk as the game plays it, read without writing a byte: its file
// where that reads whole (the name wins over the position stored in it),
// else fresh terrain, which is also what the game plays in place of a short
// or unreadable file. listed: whether the listing has a file for it.
game::Chunk chunk_as_played(const ChunkListing& listing, game::Vec2i pos, std::int64_t seed, game::ChunkImage* image,
                            bool* listed);

// The chunk's biome as the game plays it, without generating its tiles.
std::int32_t biome_as_played(const ChunkListing& listing, game::Vec2i pos, std::int64_t seed, game::ChunkImage* image);

}  // namespace tools

#endif
