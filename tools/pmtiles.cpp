#include "pmtiles.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <unordered_map>

namespace tools {

namespace {

constexpr std::size_t HEADER_SIZE = 127;
// The header and the root directory lie within the first 16 KB, which a
// reader fetches first.
constexpr std::size_t FIRST_FETCH = 16384;
constexpr std::size_t FIRST_LEAF_ENTRIES = 4096;
constexpr std::uint8_t COMPRESSION_NONE = 1;
constexpr std::uint8_t COMPRESSION_GZIP = 2;
constexpr std::uint8_t TILE_TYPE_PNG = 2;

struct Entry {
    std::uint64_t id;
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t run_length;
};

void put_varint(std::string* out, std::uint64_t v) {
    while (v >= 0x80) {
        *out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *out += static_cast<char>(v);
}

void put_le(std::string* out, std::uint64_t v, int bytes) {
    for (int n = 0; n < bytes; ++n) *out += static_cast<char>(v >> (8 * n) & 0xFF);
}

// With no name, time or system in its header, so the same bytes make the
// same file.
std::string gzipped(const std::string& bytes) {
    z_stream z{};
    constexpr int GZIP_WINDOW = 15 + 16;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string directory(const std::vector<Entry>& entries, std::size_t from, std::size_t to) {
    std::string out;
    put_varint(&out, to - from);
    std::uint64_t last_id = 0;
    for (std::size_t n = from; n < to; ++n) {
        put_varint(&out, entries[n].id - last_id);
        last_id = entries[n].id;
    }
    for (std::size_t n = from; n < to; ++n) put_varint(&out, entries[n].run_length);
    for (std::size_t n = from; n < to; ++n) put_varint(&out, entries[n].length);
    for (std::size_t n = from; n < to; ++n) {
        bool follows = n > from && entries[n].offset == entries[n - 1].offset + entries[n - 1].length;
        put_varint(&out, follows ? 0 : entries[n].offset + 1);
    }
    return gzipped(out);
}

// The root, and the leaves it points at when all the entries would not fit
// in the first fetch: leaves of as few entries as keep the root small enough.
void directories(const std::vector<Entry>& entries, std::string* root, std::string* leaves) {
    *root = directory(entries, 0, entries.size());
    leaves->clear();
    for (std::size_t per_leaf = FIRST_LEAF_ENTRIES; HEADER_SIZE + root->size() > FIRST_FETCH; per_leaf *= 2) {
        std::vector<Entry> pointers;
        leaves->clear();
        for (std::size_t from = 0; from < entries.size(); from += per_leaf) {
            std::string leaf = directory(entries, from, std::min(entries.size(), from + per_leaf));
            pointers.push_back({entries[from].id, leaves->size(), static_cast<std::uint32_t>(leaf.size()), 0});
            *leaves += leaf;
        }
        *root = directory(pointers, 0, pointers.size());
    }
}

void rotate(std::uint64_t s, std::uint64_t* x, std::uint64_t* y, std::uint64_t rx, std::uint64_t ry) {
    if (ry != 0) return;
    if (rx != 0) {
        *x = s - 1 - *x;
        *y = s - 1 - *y;
    }
    std::swap(*x, *y);
}

}  // namespace

std::uint64_t pmtiles_tile_id(int z, std::uint64_t x, std::uint64_t y) {
    // The tiles of every zoom above: (4^z - 1) / 3.
    std::uint64_t id = ((std::uint64_t{1} << (2 * z)) - 1) / 3;
    std::uint64_t n = std::uint64_t{1} << z;
    for (std::uint64_t s = n / 2; s > 0; s /= 2) {
        std::uint64_t rx = (x & s) != 0;
        std::uint64_t ry = (y & s) != 0;
        id += s * s * ((3 * rx) ^ ry);
        rotate(n, &x, &y, rx, ry);
    }
    return id;
}

std::string pmtiles_bytes(PmArchive archive) {
    std::sort(archive.tiles.begin(), archive.tiles.end(), [](const PmTile& a, const PmTile& b) { return a.id < b.id; });
    std::string data;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::uint64_t> placed;  // content to offset
    for (const PmTile& tile : archive.tiles) {
        auto [at, added] = placed.try_emplace(tile.bytes, data.size());
        if (added) data += tile.bytes;
        if (!entries.empty() && entries.back().offset == at->second &&
            entries.back().id + entries.back().run_length == tile.id) {
            ++entries.back().run_length;
        } else {
            entries.push_back({tile.id, at->second, static_cast<std::uint32_t>(tile.bytes.size()), 1});
        }
    }
    std::string metadata = gzipped(archive.metadata);
    std::string root, leaves;
    directories(entries, &root, &leaves);

    std::uint64_t root_offset = HEADER_SIZE;
    std::uint64_t metadata_offset = root_offset + root.size();
    std::uint64_t leaves_offset = metadata_offset + metadata.size();
    std::uint64_t data_offset = leaves_offset + leaves.size();
    std::string out = "PMTiles";
    out += static_cast<char>(3);
    for (std::uint64_t v :
         {root_offset, std::uint64_t{root.size()}, metadata_offset, std::uint64_t{metadata.size()}, leaves_offset,
          std::uint64_t{leaves.size()}, data_offset, std::uint64_t{data.size()}, std::uint64_t{archive.tiles.size()},
          std::uint64_t{entries.size()}, std::uint64_t{placed.size()}}) {
        put_le(&out, v, 8);
    }
    out += static_cast<char>(1);                 // clustered: tile data in the order of the ids
    out += static_cast<char>(COMPRESSION_GZIP);  // of the directories and the metadata
    out += static_cast<char>(COMPRESSION_NONE);  // of the tiles, PNGs already
    out += static_cast<char>(TILE_TYPE_PNG);
    out += static_cast<char>(archive.min_zoom);
    out += static_cast<char>(archive.max_zoom);
    // The map is no part of the Earth: the whole of it, centred on 0, 0.
    constexpr std::int64_t LON = 1800000000;
    constexpr std::int64_t LAT = 850511287;
    for (std::int64_t v : {-LON, -LAT, LON, LAT}) put_le(&out, static_cast<std::uint64_t>(v), 4);
    out += static_cast<char>(archive.min_zoom);
    put_le(&out, 0, 4);
    put_le(&out, 0, 4);
    return out + root + metadata + leaves + data;
}

}  // namespace tools
