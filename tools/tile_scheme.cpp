#include "tile_scheme.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace tools {

namespace {

constexpr std::int64_t CHUNK_SIZE = game::CHUNK_SIZE;

enum Kind { DETAIL, SAMPLED_TILES, BIOMES, MIXED_BIOMES };

Kind kind_of(int zoom) {
    if (zoom >= TILE_ZOOM) return DETAIL;
    if (zoom > BIOME_ZOOM) return SAMPLED_TILES;
    return zoom == BIOME_ZOOM ? BIOMES : MIXED_BIOMES;
}

// The products fit 64 bits only for an address that tile_in_world accepts. At zoom -1 a tile spans
// 32, so i = -1 starts at -32 and ends at -1.
game::Vec2i first_tile(const TileAddress& a) {
    return {a.i * tile_span(a.zoom), a.j * tile_span(a.zoom)};
}

std::int64_t chunk_of(std::int64_t grid) {
    return game::floor_div(grid, game::CHUNK_SIZE);
}

bool within(const ChunkRect& r, game::Vec2i pos) {
    return pos.x >= r.from.x && pos.x <= r.to.x && pos.y >= r.from.y && pos.y <= r.to.y;
}

// The kinds of a tile's cells, in the order they first come. Neighbouring
// cells are mostly alike, so the last kind is tried first.
struct KindSorter {
    std::unordered_map<TileKey, std::uint16_t, TileKeyHash> found;
    std::uint16_t last = 0;
};

std::uint16_t add_kind(KindSorter* sorter, const TileKey& key, TileCells* cells) {
    if (cells->kinds.empty() || !(key == cells->kinds[sorter->last])) {
        auto [at, added] = sorter->found.try_emplace(key, static_cast<std::uint16_t>(cells->kinds.size()));
        if (added) cells->kinds.push_back(key);
        sorter->last = at->second;
    }
    return sorter->last;
}

struct RawTileHash {
    std::size_t operator()(const game::Tile& tile) const {
        return static_cast<std::size_t>(hash_bytes(&tile, sizeof tile));
    }
};

struct RawTileEqual {
    bool operator()(const game::Tile& a, const game::Tile& b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// The distinct tiles of a picture's cells, numbered as they are met, and
// the key of each. A tile the same as the last one met needs no key made,
// and one met lately is found in a small table by a cheap hash before the
// map is asked.
struct RawKinds {
    static constexpr std::size_t RECENT = 64;
    std::unordered_map<game::Tile, std::uint16_t, RawTileHash, RawTileEqual> index;
    std::vector<game::Tile> tiles;
    std::vector<TileKey> keys;
    std::array<std::int32_t, RECENT> recent;
    std::int32_t last = -1;

    RawKinds() { recent.fill(-1); }
};

std::uint16_t raw_kind(RawKinds* raw, const game::Tile& tile) {
    auto same = [&](std::int32_t kind) {
        return kind >= 0 && std::memcmp(&raw->tiles[static_cast<std::size_t>(kind)], &tile, sizeof tile) == 0;
    };
    if (same(raw->last)) return static_cast<std::uint16_t>(raw->last);
    std::uint32_t tint;
    std::memcpy(&tint, &tile.color, sizeof tint);
    auto cheap = static_cast<std::uint64_t>(tile.atlas_pos.x * 31 + tile.atlas_pos.y) ^ tint ^ (tint >> 11);
    std::int32_t& recent = raw->recent[(cheap ^ cheap >> 6 ^ tile.type) % RawKinds::RECENT];
    if (!same(recent)) {
        auto [at, added] = raw->index.try_emplace(tile, static_cast<std::uint16_t>(raw->keys.size()));
        if (added) {
            raw->tiles.push_back(tile);
            raw->keys.push_back(tile_key(tile));
        }
        recent = at->second;
    }
    raw->last = recent;
    return static_cast<std::uint16_t>(recent);
}

// The cells' numbers of their distinct tiles made the kinds in the order the
// cells first show them, row by row. used has bit k set where number k is
// in a cell, or is all ones when some number is past 63: the order is then
// found in the first few rows, and the cells are renumbered without a test
// each.
void sort_raw_kinds(const RawKinds& raw, std::uint64_t used, TileCells* cells) {
    constexpr std::uint16_t UNSORTED = UINT16_MAX;
    std::vector<std::uint16_t> kind_of_raw(raw.keys.size(), UNSORTED);
    cells->kinds.clear();
    KindSorter sorter;
    auto unsorted = used == ~std::uint64_t{0} ? raw.keys.size() : static_cast<std::size_t>(std::popcount(used));
    for (std::size_t n = 0; n < cells->cell_kinds.size() && unsorted > 0; ++n) {
        std::uint16_t kind = cells->cell_kinds[n];
        if (kind_of_raw[kind] != UNSORTED) continue;
        kind_of_raw[kind] = add_kind(&sorter, raw.keys[kind], cells);
        --unsorted;
    }
    for (std::uint16_t& kind : cells->cell_kinds) kind = kind_of_raw[kind];
}

// A chunk at a time, every cell numbered by its distinct tile: a generated
// chunk's by the kind generation gives it, a read one's looked up. No key
// for each cell is kept, which would be a megabyte and a half written and
// read again. A cell outside the region, or of a chunk not shown, is hidden
// here, its chunk never made.
void gather_detail(const TileSources& s, const TileAddress& a, TileCells* cells) {
    game::Vec2i first = first_tile(a);
    std::int64_t n = cells->side;
    ChunkRect rect = tile_chunks(a);
    auto image = std::make_unique<game::ChunkImage>();
    auto chunk = std::make_unique<game::Chunk>();
    std::uint8_t kinds[CHUNK_SIZE][CHUNK_SIZE];
    cells->cell_kinds.resize(static_cast<std::size_t>(n * n));
    RawKinds raw;
    std::array<std::uint16_t, std::size(game::GENERATED_TILES)> generated{};
    for (std::size_t k = 0; k < generated.size(); ++k) generated[k] = raw_kind(&raw, game::GENERATED_TILES[k]);
    auto hidden_kind = static_cast<std::uint16_t>(raw.keys.size());
    raw.tiles.emplace_back();
    raw.keys.push_back(TileKey{{}, {}, HIDDEN});
    std::uint64_t used = 0;
    for (std::int64_t cy = rect.from.y; cy <= rect.to.y; ++cy) {
        std::int64_t top = (cy - rect.from.y) * CHUNK_SIZE - (first.y & (CHUNK_SIZE - 1));
        for (std::int64_t cx = rect.from.x; cx <= rect.to.x; ++cx) {
            // The chunk's part of the tile, in the tile's own cells, each
            // numbered by number_of its local position, a row at a time: the
            // chunk is small enough to read across its columns.
            std::int64_t left = (cx - rect.from.x) * CHUNK_SIZE - (first.x & (CHUNK_SIZE - 1));
            auto number_cells = [&](auto number_of) {
                std::uint64_t numbers = 0;
                for (std::int64_t y = std::max<std::int64_t>(0, top); y < std::min(n, top + CHUNK_SIZE); ++y) {
                    std::uint16_t* out = cells->cell_kinds.data() + y * n;
                    for (std::int64_t x = std::max<std::int64_t>(0, left); x < std::min(n, left + CHUNK_SIZE); ++x) {
                        std::uint16_t kind = number_of(x - left, y - top);
                        numbers |= kind < 64 ? std::uint64_t{1} << kind : ~std::uint64_t{0};
                        out[x] = kind;
                    }
                }
                used |= numbers;
            };
            bool listed = is_listed(*s.listing, {cx, cy});
            if ((s.saved_only && !listed) || (s.region && !within(*s.region, {cx, cy}))) {
                number_cells([&](std::int64_t, std::int64_t) { return hidden_kind; });
            } else if (!listed) {
                game::generate_chunk_kinds(cx, cy, s.seed, kinds);
                number_cells([&](std::int64_t lx, std::int64_t ly) { return generated[kinds[lx][ly]]; });
            } else {
                *chunk = chunk_as_played(*s.listing, {cx, cy}, s.seed, image.get(), &listed);
                number_cells([&](std::int64_t lx, std::int64_t ly) { return raw_kind(&raw, chunk->tiles[lx][ly]); });
            }
        }
    }
    sort_raw_kinds(raw, used, cells);
}

// One row of chunks under a row of sampled tiles: their generated biomes,
// and the chunks read from their files.
struct ChunkRow {
    // Means nothing until valid is set; otherwise a fresh ChunkRow would pass for a loaded row 0.
    std::int64_t y = 0;
    bool valid = false;
    std::vector<std::int32_t> biomes;
    std::unordered_map<std::int64_t, std::unique_ptr<game::Chunk>> played;
    // By column from the row's first chunk, like biomes, while played goes by the chunk's own x.
    // Where this is true, played has a chunk.
    std::vector<bool> listed;
};

void load_chunk_row(const TileSources& s, std::int64_t cy, std::int64_t first_x, std::int64_t last_x,
                    game::ChunkImage* image, ChunkRow* row) {
    // Both ends are included: from 3 to 6 makes 4 chunks.
    std::size_t count = static_cast<std::size_t>(last_x - first_x + 1);
    row->y = cy;
    row->valid = true;
    row->biomes.resize(count);
    game::get_chunk_biomes(first_x, cy, count, s.seed, row->biomes.data());
    row->played.clear();
    row->listed.assign(count, false);
    for_files_within(*s.listing, {{first_x, cy}, {last_x, cy}}, [&](const ChunkFile& file) {
        bool listed = false;
        auto chunk = std::make_unique<game::Chunk>(chunk_as_played(*s.listing, file.pos, s.seed, image, &listed));
        row->listed[static_cast<std::size_t>(file.pos.x - first_x)] = true;
        row->played[file.pos.x] = std::move(chunk);
    });
}

// Each pixel shows the single tile at the first corner of its step x step square. Listed chunks
// are loaded whole, but elsewhere only the sampled tile is generated.
void gather_sampled_tiles(const TileSources& s, const TileAddress& a, TileCells* cells) {
    game::Vec2i first = first_tile(a);
    std::int64_t step = tile_span(a.zoom) / TILE_SIDE;
    std::int64_t first_cx = chunk_of(first.x);
    std::int64_t last_cx = chunk_of(first.x + (TILE_SIDE - 1) * step);
    auto image = std::make_unique<game::ChunkImage>();
    ChunkRow row;
    for (std::int64_t py = 0; py < TILE_SIDE; ++py) {
        std::int64_t gy = first.y + py * step;
        // Pixel rows run downwards, so each chunk row is loaded once and serves all the samples in
        // it: with a step of 8, four pixel rows in turn.
        if (!row.valid || chunk_of(gy) != row.y) load_chunk_row(s, chunk_of(gy), first_cx, last_cx, image.get(), &row);
        for (std::int64_t px = 0; px < TILE_SIDE; ++px) {
            std::int64_t gx = first.x + px * step;
            std::size_t column = static_cast<std::size_t>(chunk_of(gx) - first_cx);
            TileKey& key = cells->keys[py * TILE_SIDE + px];
            if (row.listed[column]) {
                // The mask gives the place within the chunk for negative positions too: -1 & 31 is
                // 31, the last column.
                key = tile_key(row.played[chunk_of(gx)]->tiles[gx & 31][gy & 31]);
            } else if (s.saved_only) {
                key = TileKey{{}, {}, HIDDEN};
            } else {
                key = tile_key(generated_tile(gx, gy, s.seed, game::get_biome_from_id(row.biomes[column]).type));
            }
        }
    }
}

// The chunk's biome as the game plays it; NO_BIOME when not shown.
std::int64_t played_biome(const TileSources& s, game::Vec2i pos, game::ChunkImage* image) {
    // Asked before anything else, so no biome is worked out for a chunk that stays hidden.
    if (s.saved_only && !is_listed(*s.listing, pos)) return NO_BIOME;
    return biome_as_played(*s.listing, pos, s.seed, image);
}

void gather_biomes(const TileSources& s, const TileAddress& a, TileCells* cells) {
    ChunkRect rect = tile_chunks(a);
    auto image = std::make_unique<game::ChunkImage>();
    std::vector<std::int32_t> generated(TILE_SIDE);
    for (std::int64_t py = 0; py < TILE_SIDE; ++py) {
        std::int64_t cy = rect.from.y + py;
        std::int64_t* row = &cells->biomes[py * TILE_SIDE];
        if (s.saved_only) {
            std::fill(row, row + TILE_SIDE, NO_BIOME);
        } else {
            game::get_chunk_biomes(rect.from.x, cy, TILE_SIDE, s.seed, generated.data());
            std::copy(generated.begin(), generated.end(), row);
        }
        // Has to follow the fill above, since it replaces the generated biome wherever a chunk has
        // a file.
        for_files_within(*s.listing, {{rect.from.x, cy}, {rect.to.x, cy}}, [&](const ChunkFile& file) {
            row[file.pos.x - rect.from.x] = played_biome(s, file.pos, image.get());
        });
    }
}

// Where a pixel of step x step chunks takes its 4 x 4 samples, a side: the
// middles of its quarters, so every level down to -16 samples evenly.
constexpr int SAMPLES = 4;

std::int64_t sample_offset(std::int64_t step, int k) {
    return (2 * k + 1) * step / (2 * SAMPLES);
}

game::Color shown_biome_colour(std::int64_t id) {
    if (id == NO_BIOME) return game::Color{0, 0, 0, 0};
    return game::get_biome_from_id(static_cast<std::int32_t>(id)).color;
}

// A colour with each channel in 16 bits of its own, so that the 16 samples
// of a pixel (16 x 255 at most a channel) add up in one word.
std::uint64_t spread_channels(game::Color c) {
    return std::uint64_t{c.r} | std::uint64_t{c.g} << 16 | std::uint64_t{c.b} << 32 | std::uint64_t{c.a} << 48;
}

// Each pixel the mean colour of the biomes of its 4 x 4 sample chunks, each
// as the game plays it (a chunk not shown counts as transparent), rounded to
// the nearest: the mixture of biomes under it, not one chunk's. A row of
// samples at a time: their generated biomes, then the few chunks with a
// file or outside the region, then the colours added up a pixel at a time.
void gather_mixed_biomes(const TileSources& s, const TileAddress& a, TileCells* cells) {
    ChunkRect rect = tile_chunks(a);
    std::int64_t step = (rect.to.x - rect.from.x + 1) / TILE_SIDE;
    // Each sample is numbered by its colour, the colours listed once: the
    // generated biomes' by their ids, which are all that generation gives,
    // then the transparent one, then each chunk's read from its file.
    std::vector<std::uint64_t> colours;
    for (std::size_t id = 0; id < std::size(game::BIOMES); ++id)
        colours.push_back(spread_channels(shown_biome_colour(static_cast<std::int64_t>(id))));
    const auto transparent = static_cast<std::int32_t>(colours.size());
    colours.push_back(spread_channels(shown_biome_colour(NO_BIOME)));
    auto image = std::make_unique<game::ChunkImage>();
    std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, std::int32_t>> played;  // by row, then column
    for_files_within(*s.listing, rect, [&](const ChunkFile& file) {
        played[file.pos.y][file.pos.x] = static_cast<std::int32_t>(colours.size());
        colours.push_back(
            spread_channels(shown_biome_colour(biome_as_played(*s.listing, file.pos, s.seed, image.get()))));
    });
    // A row of chunks and a list of spread-out ones cost the same a chunk in
    // lanes; a row holds 256 x step chunks and the samples are 1,024, so the
    // row wins up to 4 chunks a pixel, where the samples repeat.
    constexpr std::int64_t MOST_DENSE_STEP = 4;
    constexpr std::size_t ROW_SAMPLES = TILE_SIDE * SAMPLES;
    bool dense = step <= MOST_DENSE_STEP;
    std::vector<std::int32_t> generated(dense ? static_cast<std::size_t>(TILE_SIDE * step) : 0);
    std::vector<game::Vec2i> spread(dense ? 0 : ROW_SAMPLES);
    // The sample's column, in chunks from the tile's first.
    std::vector<std::int64_t> columns(ROW_SAMPLES);
    for (std::size_t i = 0; i < ROW_SAMPLES; ++i) {
        columns[i] = static_cast<std::int64_t>(i / SAMPLES) * step + sample_offset(step, static_cast<int>(i % SAMPLES));
    }
    std::vector<std::int32_t> numbers(ROW_SAMPLES);
    std::vector<std::uint64_t> sums(TILE_SIDE);
    for (std::int64_t py = 0; py < TILE_SIDE; ++py) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int ky = 0; ky < SAMPLES; ++ky) {
            std::int64_t cy = rect.from.y + py * step + sample_offset(step, ky);
            if (s.saved_only) {
                std::fill(numbers.begin(), numbers.end(), transparent);
            } else if (dense) {
                if (ky == 0 || sample_offset(step, ky) != sample_offset(step, ky - 1)) {
                    game::get_chunk_biomes(rect.from.x, cy, generated.size(), s.seed, generated.data());
                }
                for (std::size_t i = 0; i < ROW_SAMPLES; ++i)
                    numbers[i] = generated[static_cast<std::size_t>(columns[i])];
            } else {
                for (std::size_t i = 0; i < ROW_SAMPLES; ++i) spread[i] = {rect.from.x + columns[i], cy};
                game::get_chunk_biomes_at(spread.data(), spread.size(), s.seed, numbers.data());
            }
            auto row = played.find(cy);
            if (row != played.end() || s.region) {
                for (std::size_t i = 0; i < ROW_SAMPLES; ++i) {
                    game::Vec2i pos{rect.from.x + columns[i], cy};
                    if (row != played.end()) {
                        auto file = row->second.find(pos.x);
                        if (file != row->second.end()) numbers[i] = file->second;
                    }
                    if (s.region && !within(*s.region, pos)) numbers[i] = transparent;
                }
            }
            for (std::size_t px = 0; px < TILE_SIDE; ++px) {
                const std::int32_t* n = &numbers[px * SAMPLES];
                sums[px] += colours[n[0]] + colours[n[1]] + colours[n[2]] + colours[n[3]];
            }
        }
        constexpr std::uint64_t COUNT = SAMPLES * SAMPLES;
        for (std::size_t px = 0; px < TILE_SIDE; ++px) {
            auto mean = [&](int n) {
                return static_cast<unsigned char>(((sums[px] >> (16 * n) & 0xFFFF) + COUNT / 2) / COUNT);
            };
            cells->colours[static_cast<std::size_t>(py) * TILE_SIDE + px] =
                game::Color{mean(0), mean(1), mean(2), mean(3)};
        }
    }
}

// Each cell by the chunk at its top-left corner: region edges are chunk
// edges, so down to a pixel a chunk every cell lies wholly in or out.
void hide_outside(const ChunkRect& region, const TileAddress& a, TileCells* cells) {
    game::Vec2i first = first_tile(a);
    std::int64_t n = cells->side;
    std::int64_t step = tile_span(a.zoom) / n;
    for (std::int64_t y = 0; y < n; ++y) {
        std::int64_t cy = chunk_of(first.y + y * step);
        for (std::int64_t x = 0; x < n; ++x) {
            if (within(region, {chunk_of(first.x + x * step), cy})) continue;
            if (!cells->colours.empty()) {
                cells->colours[y * n + x] = game::Color{0, 0, 0, 0};
            } else if (cells->keys.empty()) {
                cells->biomes[y * n + x] = NO_BIOME;
            } else {
                cells->keys[y * n + x] = TileKey{{}, {}, HIDDEN};
            }
        }
    }
}

void draw_pixels(const Atlas& atlas, const TileAddress& a, const TileCells& cells, std::vector<game::Color>* pixels) {
    if (!cells.colours.empty()) {
        std::copy(cells.colours.begin(), cells.colours.end(), pixels->begin());
        return;
    }
    Looks looks;
    std::vector<std::uint32_t> kind_looks;
    for (const TileKey& kind : cells.kinds) kind_looks.push_back(find_look(atlas, &looks, kind));
    int level = -a.zoom;
    int cell_pixels = TILE_SIDE / cells.side;
    for (int cy = 0; cy < cells.side; ++cy) {
        for (int cx = 0; cx < cells.side; ++cx) {
            const Look& look = looks.list[kind_looks[cells.cell_kinds[cy * cells.side + cx]]];
            game::Color* out = pixels->data() + cy * cell_pixels * TILE_SIDE + cx * cell_pixels;
            for (int y = 0; y < cell_pixels; ++y) {
                std::memcpy(out + y * TILE_SIDE, &look.levels[level][y * cell_pixels],
                            cell_pixels * sizeof(game::Color));
            }
        }
    }
}

// libdeflate's levels, as measured: for an export of 32 x 32 chunks, at 7
// the tiles of sprites and their means, most of its bytes, come out smaller
// than zlib's level 6 made them, for a fifth less time, and at 6 the noisier
// point samples and biomes smaller than zlib's level 1 did. The live map
// takes level 1, which draws twice the tiles of biomes a second at level 6
// for 13 % more bytes.
constexpr int FASTEST_LEVEL = 1;

int small_level(int zoom) {
    return zoom >= TILE_ZOOM ? 7 : 6;
}

void sort_kinds(TileCells* cells) {
    cells->kinds.clear();
    cells->cell_kinds.resize(cells->keys.size());
    KindSorter sorter;
    for (std::size_t n = 0; n < cells->keys.size(); ++n)
        cells->cell_kinds[n] = add_kind(&sorter, cells->keys[n], cells);
}

}  // namespace

// World tiles along one side of a map tile: 16 at zoom 0, 32 at zoom -1, 8192 at zoom -9. The
// shift needs a zoom of at most 4.
std::int64_t tile_span(int zoom) {
    return std::int64_t{1} << (4 - zoom);
}

bool tile_in_world(const TileAddress& a) {
    if (a.zoom > SPRITE_ZOOM || a.zoom < MIN_ZOOM) return false;
    // Every grid position from i * span to i * span + span - 1 in 64 bits.
    std::int64_t limit = INT64_MAX / tile_span(a.zoom);
    // The lower bound reaches one further because negative numbers do. With a span of 16 the limit
    // is 2^59 - 1: i = -2^59 starts exactly at -2^63, and i = 2^59 - 1 ends exactly at 2^63 - 1.
    return a.i >= -limit - 1 && a.i <= limit && a.j >= -limit - 1 && a.j <= limit;
}

ChunkRect tile_chunks(const TileAddress& a) {
    game::Vec2i first = first_tile(a);
    std::int64_t last = tile_span(a.zoom) - 1;
    return {{chunk_of(first.x), chunk_of(first.y)}, {chunk_of(first.x + last), chunk_of(first.y + last)}};
}

bool tile_clipped(const TileSources& sources, const TileAddress& address) {
    ChunkRect under = tile_chunks(address);
    return sources.region && !(within(*sources.region, under.from) && within(*sources.region, under.to));
}

void gather_tile(const TileSources& sources, const TileAddress& address, TileCells* cells) {
    Kind kind = kind_of(address.zoom);
    cells->side = kind == DETAIL ? static_cast<int>(tile_span(address.zoom)) : TILE_SIDE;
    std::size_t count = static_cast<std::size_t>(cells->side) * cells->side;
    cells->keys.resize(kind == SAMPLED_TILES ? count : 0);
    cells->biomes.resize(kind == BIOMES ? count : 0);
    cells->colours.resize(kind == MIXED_BIOMES ? count : 0);
    switch (kind) {
        case DETAIL: gather_detail(sources, address, cells); return;  // sorted and hidden as it went
        case SAMPLED_TILES: gather_sampled_tiles(sources, address, cells); break;
        case BIOMES: gather_biomes(sources, address, cells); break;
        case MIXED_BIOMES: gather_mixed_biomes(sources, address, cells); break;
    }
    if (tile_clipped(sources, address)) hide_outside(*sources.region, address, cells);
    sort_kinds(cells);
}

std::size_t TileAddressHash::operator()(const TileAddress& a) const {
    std::uint64_t hash = hash_word(static_cast<std::uint64_t>(a.zoom), static_cast<std::uint64_t>(a.i));
    return static_cast<std::size_t>(hash_word(hash, static_cast<std::uint64_t>(a.j)));
}

std::string tile_etag(const TileSources& sources, const TileAddress& address, const TileCells& cells) {
    std::uint64_t hash = hash_word(DRAWING_VERSION, sources.atlas_hash);
    hash = hash_word(hash_word(hash, sources.saved_only), static_cast<std::uint64_t>(address.zoom));
    // The kinds in the order they first come and each cell's kind name the
    // cells' keys exactly.
    for (const TileKey& key : cells.kinds) {
        std::uint32_t tint;
        std::memcpy(&tint, &key.tint, sizeof tint);
        hash = hash_word(hash, static_cast<std::uint64_t>(key.cell.x));
        hash = hash_word(hash, static_cast<std::uint64_t>(key.cell.y));
        hash = hash_word(hash, std::uint64_t{tint} << 8 | key.shown);
    }
    hash = hash_bytes(cells.cell_kinds.data(), cells.cell_kinds.size() * sizeof(std::uint16_t), hash);
    hash = hash_bytes(cells.biomes.data(), cells.biomes.size() * sizeof(std::int64_t), hash);
    hash = hash_bytes(cells.colours.data(), cells.colours.size() * sizeof(game::Color), hash);
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// A tile of biomes as a pixel a chunk of a few kinds, the biomes in the
// order they first come, so each biome's colour is looked up once.
std::string draw_biomes(const TileCells& cells, int level, bool alpha, png::ImageCompressor* compressor) {
    std::vector<std::int64_t> ids;
    std::vector<game::Color> colours;
    std::vector<std::uint16_t> kinds(cells.biomes.size());
    std::uint16_t last = 0;
    for (std::size_t n = 0; n < cells.biomes.size(); ++n) {
        std::int64_t id = cells.biomes[n];
        if (ids.empty() || ids[last] != id) {
            auto found = std::find(ids.begin(), ids.end(), id);
            if (found == ids.end()) {
                ids.push_back(id);
                colours.push_back(shown_biome_colour(id));
                found = ids.end() - 1;
            }
            last = static_cast<std::uint16_t>(found - ids.begin());
        }
        kinds[n] = last;
    }
    return png::encode_kinds_image(compressor, level, colours, kinds.data(), TILE_SIDE, TILE_SIDE, alpha);
}

std::string draw_tile(const Atlas& atlas, const TileSources& sources, const TileAddress& address,
                      const TileCells& cells, TileSize size, png::ImageCompressor* compressor) {
    bool alpha = sources.saved_only || tile_clipped(sources, address);
    int level = size == FAST_TILES ? FASTEST_LEVEL : small_level(address.zoom);
    if (!cells.biomes.empty()) return draw_biomes(cells, level, alpha, compressor);
    if (cells.colours.empty() && cells.biomes.empty() && cells.side == TILE_SIDE) {
        // A pixel a cell, in its kind's colour.
        std::vector<game::Color> colours;
        for (const TileKey& kind : cells.kinds) colours.push_back(look_colour(atlas, kind));
        return png::encode_kinds_image(compressor, level, colours, cells.cell_kinds.data(), TILE_SIDE, TILE_SIDE,
                                       alpha);
    }
    std::vector<game::Color> pixels(TILE_SIDE * TILE_SIDE);
    draw_pixels(atlas, address, cells, &pixels);
    return png::encode_image(compressor, level, pixels.data(), TILE_SIDE, TILE_SIDE, alpha);
}

std::string biome_block(const TileSources& sources, std::int64_t i, std::int64_t j) {
    TileCells cells;
    gather_tile(sources, {BIOME_ZOOM, i, j}, &cells);
    // One character a chunk, row by row; ids other than 0 to 3 keep the question mark.
    std::string block(cells.biomes.size(), '?');
    for (std::size_t n = 0; n < block.size(); ++n) {
        std::int64_t id = cells.biomes[n];
        if (id == NO_BIOME) block[n] = '.';
        if (id >= 0 && id <= 3) block[n] = static_cast<char>('0' + id);
    }
    return block;
}

game::Tile generated_tile(std::int64_t x, std::int64_t y, std::int64_t seed, game::BiomeType chunk_biome) {
    std::int64_t lx = x & (CHUNK_SIZE - 1);
    std::int64_t ly = y & (CHUNK_SIZE - 1);
    // The distance to the nearest edge of the chunk, 0 on the edge itself: lx = 30 is 1 away from
    // column 31.
    std::int64_t border = std::min(std::min(lx, CHUNK_SIZE - 1 - lx), std::min(ly, CHUNK_SIZE - 1 - ly));
    float hash = game::hash_noise(x, y, seed);
    // Near the border a tile may take the biome of its own position.
    game::BiomeType biome = chunk_biome;
    // The hash must exceed 0 on the edge, then 0.25, 0.5 and 0.75 further in, so the mixing thins
    // out and ends at a distance of 4.
    if (border < 4 && hash > static_cast<float>(border) / 4.0f) biome = game::get_biome_type(x, y, seed).type;
    game::TileNoise noise = game::tile_noise(x, y, seed);
    return game::choose_tile(biome, noise.c, noise.q2, hash);
}

}  // namespace tools
