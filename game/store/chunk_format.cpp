/*
 * Turns a chunk into the bytes its file holds, and back. On a little-endian host the position, the
 * tiles and the biome id are copied as three blocks; elsewhere each field goes byte by byte, low
 * byte first. Both ways must agree on the bytes, so a change to a field's width or order touches
 * the assertions, the encoders and the decoders together.
 */
#include "game/store/chunk_format.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace game {

namespace {

// On a little-endian host a chunk's fields are already the file's bytes:
// the position's two integers, the packed tiles in file order, and the biome
// id. These pin every offset the copy relies on.
static_assert(sizeof(Vec2i) == 16 && offsetof(Vec2i, x) == 0 && offsetof(Vec2i, y) == 8);
static_assert(sizeof(Color) == 4 && offsetof(Color, r) == 0 && offsetof(Color, g) == 1 && offsetof(Color, b) == 2 &&
              offsetof(Color, a) == 3);
// With the offsets below, this rules out padding: 16 bytes of atlas position, 4 of color and 3
// single bytes, so the array of tiles is already a run of file records.
static_assert(sizeof(Tile) == TILE_RECORD_SIZE);
static_assert(offsetof(Tile, atlas_pos) == 0 && offsetof(Tile, color) == 16 && offsetof(Tile, type) == 20 &&
              offsetof(Tile, interactable) == 21 && offsetof(Tile, is_tree) == 22);
static_assert(sizeof(TileType) == 1);
static_assert(sizeof(Chunk::tiles) == CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE);
static_assert(sizeof(Chunk::biome_id) == 4);

constexpr std::size_t TILES_OFFSET = 16;
constexpr std::size_t BIOME_ID_OFFSET = TILES_OFFSET + sizeof(Chunk::tiles);
// The biome id's 4 bytes end the file; a field added after them needs the size changed with it.
static_assert(BIOME_ID_OFFSET + 4 == CHUNK_FILE_SIZE);

void put_u8(std::uint8_t** out, std::uint8_t v) {
    *(*out)++ = v;
}

// Advances the caller's pointer, so the order of calls is the file's layout. 0x0102 in 2 bytes
// goes out as 02 01.
void put_le(std::uint8_t** out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) put_u8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint8_t get_u8(const std::uint8_t** in) {
    return *(*in)++;
}

std::uint64_t get_le(const std::uint8_t** in, int bytes) {
    std::uint64_t v = 0;
    // Widened before the shift, since an int cannot be shifted by 32 or more.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(get_u8(in)) << (8 * i);
    return v;
}

}  // namespace

void encode_chunk(const Chunk* chunk, ChunkImage* image) {
    if constexpr (std::endian::native != std::endian::little) {
        encode_chunk_bytewise(chunk, image);
    } else {
        std::memcpy(image->data(), &chunk->pos, sizeof chunk->pos);
        std::memcpy(image->data() + TILES_OFFSET, chunk->tiles, sizeof chunk->tiles);
        std::memcpy(image->data() + BIOME_ID_OFFSET, &chunk->biome_id, sizeof chunk->biome_id);
    }
}

void decode_chunk(const ChunkImage& image, Chunk* chunk) {
    if constexpr (std::endian::native != std::endian::little) {
        decode_chunk_bytewise(image, chunk);
    } else {
        // The stored position replaces the chunk's own, so a caller that goes by the file's name
        // has to set pos afterwards.
        std::memcpy(&chunk->pos, image.data(), sizeof chunk->pos);
        std::memcpy(chunk->tiles, image.data() + TILES_OFFSET, sizeof chunk->tiles);
        std::memcpy(&chunk->biome_id, image.data() + BIOME_ID_OFFSET, sizeof chunk->biome_id);
    }
}

void encode_chunk_bytewise(const Chunk* chunk, ChunkImage* image) {
    std::uint8_t* out = image->data();
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.x), 8);
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.y), 8);
    // Outer index first is the order of the tiles in memory, which keeps these bytes equal to the
    // block copy's.
    for (const auto& column : chunk->tiles) {
        for (const Tile& tile : column) {
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.x), 8);
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.y), 8);
            put_u8(&out, tile.color.r);
            put_u8(&out, tile.color.g);
            put_u8(&out, tile.color.b);
            put_u8(&out, tile.color.a);
            put_u8(&out, tile.type);
            put_u8(&out, tile.interactable);
            put_u8(&out, tile.is_tree);
        }
    }
    put_le(&out, static_cast<std::uint32_t>(chunk->biome_id), 4);
}

void decode_chunk_bytewise(const ChunkImage& image, Chunk* chunk) {
    const std::uint8_t* in = image.data();
    chunk->pos.x = static_cast<std::int64_t>(get_le(&in, 8));
    chunk->pos.y = static_cast<std::int64_t>(get_le(&in, 8));
    for (auto& column : chunk->tiles) {
        for (Tile& tile : column) {
            tile.atlas_pos.x = static_cast<std::int64_t>(get_le(&in, 8));
            tile.atlas_pos.y = static_cast<std::int64_t>(get_le(&in, 8));
            tile.color.r = get_u8(&in);
            tile.color.g = get_u8(&in);
            tile.color.b = get_u8(&in);
            tile.color.a = get_u8(&in);
            tile.type = static_cast<TileType>(get_u8(&in));
            tile.interactable = get_u8(&in);
            tile.is_tree = get_u8(&in);
        }
    }
    // An id of -1 is stored as four FF bytes and read as 4294967295; narrowed to 32 bits and then
    // made signed, it is -1 again.
    chunk->biome_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(&in, 4)));
}

}  // namespace game
