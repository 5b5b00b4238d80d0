// The chunk file format: 23,572 bytes, little-endian, no header, no gaps.
//
//   offset  size   content
//   0       8      pos.x, signed
//   8       8      pos.y, signed
//   16      23552  1024 tile records, local x outermost: tiles[lx][ly] at
//                  16 + 23 * (32 * lx + ly)
//   23568   4      biome_id, signed
//
// A tile record is the Tile's fields in order: atlas_pos.x and .y (8 bytes
// each, signed), colour r, g, b, a, type, interactable, is_tree (a byte
// each). A tile is stored whole, not as a reference to the catalogue, so a
// file keeps its tiles whatever later changes to the catalogue.
//
// Encoding and decoding never fail and validate nothing: any image decodes
// to a chunk, and a chunk encoded and decoded again is equal in every field.
#ifndef KESTREL_GAME_CHUNK_FORMAT_H
#define KESTREL_GAME_CHUNK_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/chunk.h"

namespace game {

inline constexpr std::size_t TILE_RECORD_SIZE = 23;
inline constexpr std::size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);
using ChunkImage = std::array<std::uint8_t, CHUNK_FILE_SIZE>;

// A plain copy where the host is little-endian, whose chunk in memory is
// the file's bytes; field by field on any other.
void encode_chunk(const Chunk* chunk, ChunkImage* image);
void decode_chunk(const ChunkImage& image, Chunk* chunk);

// Field by field and byte by byte on every host: what a big-endian one runs,
// kept callable so that the tests hold the copy to it.
void encode_chunk_bytewise(const Chunk* chunk, ChunkImage* image);
void decode_chunk_bytewise(const ChunkImage& image, Chunk* chunk);

}  // namespace game

#endif
