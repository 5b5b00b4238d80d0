/*
 * Takes one snapshot of a chunks directory as a sorted vector, then answers lookups, rectangle
 * walks and version hashes from it without touching the disk again. The two as-played readers
 * consult the snapshot first, open a chunk file only if it is listed, and otherwise work from the
 * seed. A file that appears after the listing therefore counts as absent until a new listing is
 * made.
 */
#include "world_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "game/store/chunk_names.h"
#include "game/terrain.h"
#include "map_world.h"

namespace tools {

FileStamp stamp_of(const struct stat& info) {
    // Times become whole nanoseconds: 5 s and 7 ns give 5000000007.
    return FileStamp{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
                     info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                     info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
}

bool row_then_column(const ChunkFile& a, const ChunkFile& b) {
    return a.pos.y != b.pos.y ? a.pos.y < b.pos.y : a.pos.x < b.pos.x;
}

ChunkListing list_chunk_files(const std::string& chunks_dir) {
    ChunkListing listing{chunks_dir, {}};
    DIR* dir = opendir(chunks_dir.c_str());
    if (!dir) return listing;
    while (const dirent* entry = readdir(dir)) {
        ChunkFile file{};
        struct stat info;
        if (!game::parse_chunk_file_name(entry->d_name, &file.pos)) continue;
        // If the stat fails, the file stays listed with an all-zero stamp.
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) file.stamp = stamp_of(info);
        listing.files.push_back(file);
    }
    closedir(dir);
    // readdir promises no order, yet the binary searches and the chained hash depend on this one.
    std::sort(listing.files.begin(), listing.files.end(), row_then_column);
    return listing;
}

void for_files_within(const ChunkListing& listing, const ChunkRect& rect,
                      const std::function<void(const ChunkFile&)>& visit) {
    auto inside = [&](const ChunkFile& f) {
        return f.pos.x >= rect.from.x && f.pos.x <= rect.to.x && f.pos.y >= rect.from.y && f.pos.y <= rect.to.y;
    };
    // Many rows against few files: look at every file.
    if (static_cast<std::uint64_t>(rect.to.y) - static_cast<std::uint64_t>(rect.from.y) >= listing.files.size()) {
        // A rectangle with to.y below from.y also lands here, as the unsigned difference wraps to
        // a huge number; inside then rejects every file.
        for (const ChunkFile& f : listing.files) {
            if (inside(f)) visit(f);
        }
        return;
    }
    // One binary search per row: with 3 files, rows 5 to 7 differ by 2 and come here, while rows 5
    // to 8 take the full scan.
    for (std::int64_t y = rect.from.y;; ++y) {
        ChunkFile first{{rect.from.x, y}, {}};
        auto at = std::lower_bound(listing.files.begin(), listing.files.end(), first, row_then_column);
        for (; at != listing.files.end() && at->pos.y == y && at->pos.x <= rect.to.x; ++at) visit(*at);
        // Tested before the increment, so y never steps past the last row.
        if (y == rect.to.y) break;
    }
}

bool is_listed(const ChunkListing& listing, game::Vec2i pos) {
    ChunkFile key{pos, {}};
    return std::binary_search(listing.files.begin(), listing.files.end(), key, row_then_column);
}

std::uint64_t stamps_within(const ChunkListing& listing, const ChunkRect& rect) {
    std::uint64_t hash = 0;
    for_files_within(listing, rect, [&](const ChunkFile& file) {
        // Each call continues from the hash so far, so visiting order matters; with no files the
        // result is 0.
        hash = hash_bytes(&file.pos, sizeof file.pos, hash);
        hash = hash_bytes(&file.stamp, sizeof file.stamp, hash);
    });
    return hash;
}

game::Chunk chunk_as_played(const ChunkListing& listing, game::Vec2i pos, std::int64_t seed, game::ChunkImage* image,
                            bool* listed) {
    *listed = is_listed(listing, pos);
    // listed stays true when the file turns out not to be whole, even though the chunk returned is
    // generated.
    if (!*listed || game::read_chunk_file(game::chunk_file_path(listing.dir, pos), image).status != game::CHUNK_WHOLE) {
        return game::generate_chunk(pos.x, pos.y, seed);
    }
    game::Chunk chunk;
    game::decode_chunk(*image, &chunk);
    chunk.pos = pos;
    return chunk;
}

std::int32_t biome_as_played(const ChunkListing& listing, game::Vec2i pos, std::int64_t seed, game::ChunkImage* image) {
    if (is_listed(listing, pos) &&
        game::read_chunk_file(game::chunk_file_path(listing.dir, pos), image).status == game::CHUNK_WHOLE) {
        auto chunk = std::make_unique<game::Chunk>();
        game::decode_chunk(*image, chunk.get());
        return chunk->biome_id;
    }
    return game::get_chunk_biome(pos.x, pos.y, seed).id;
}

}  // namespace tools
