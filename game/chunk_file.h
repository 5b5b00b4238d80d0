// Chunk files: one file of 23,572 bytes per chunk, the only state the game
// keeps on disk.
//
// - A save replaces the file whole, through a temporary renamed over it, and
//   writes nothing when the file already holds the chunk.
// - A tile change is on disk when its save returns; the flush to stable
//   storage runs in the kernel (Linux AIO) and is reaped once a frame.
// - Nothing fails in silence: a failed save or flush prints one warning on
//   standard error and leaves the chunk unsaved until a later save succeeds.
// - A file that exists but cannot be read is never written over or moved.
//   Where the reason may pass (an I/O error, no file descriptors left), the
//   chunk is played as generated for now and the file is read again at each
//   later chance; where it lasts (no permission, not a regular file), it is
//   left alone for the rest of the run.
// - One running game per world, held by a lock on the world directory.
#ifndef KESTREL_GAME_CHUNK_FILE_H
#define KESTREL_GAME_CHUNK_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "chunk.h"
#include "math.h"

namespace game {

struct World;

// The format: position, 1024 tile records of 23 bytes with local x
// outermost, biome id; little-endian, no gaps.
inline constexpr std::size_t TILE_RECORD_SIZE = 23;
inline constexpr std::size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);
using ChunkImage = std::array<std::uint8_t, CHUNK_FILE_SIZE>;

void encode_chunk(const Chunk* chunk, ChunkImage* image);
void decode_chunk(const ChunkImage& image, Chunk* chunk);

// Names in a world's chunks directory: "<x>_<y>.chunk" for chunk files,
// hidden ".<x>_<y>.chunk.tmp" (or ".<x>_<y>.chunk.<n>.tmp") for temporaries,
// "<x>_<y>.chunk.short" (or ".short.<n>") for short files kept aside and
// "<x>_<y>.chunk.damaged" (or ".damaged.<n>") for other damaged ones.
std::string chunks_dir_path(const std::string& data_path);
std::string chunk_file_path(const World* world, std::int64_t x, std::int64_t y);
// True only for a name the game itself writes, so exactly one name per chunk.
bool parse_chunk_file_name(const std::string& name, Vec2i* pos);
bool is_temporary_name(const std::string& name);
bool is_kept_aside_name(const std::string& name);

// Reading never blocks and never writes: a FIFO or a directory is
// unreadable, not a wait.
enum ChunkFileStatus {
    CHUNK_WHOLE,         // at least a chunk's bytes; size may be more
    CHUNK_MISSING,
    CHUNK_SHORT,
    CHUNK_UNREADABLE,    // for a lasting reason: no permission, not a regular file, no device
    CHUNK_READ_FAILED,   // for a reason that may pass: an I/O error, no descriptors or memory left
    CHUNK_NO_DIRECTORY,  // the chunks directory is not a directory
};

struct ChunkFileRead {
    ChunkFileStatus status;
    std::size_t size;  // of the file; the image holds its first bytes
    int error;         // errno, or 0 for "not a regular file"
};

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image);
std::string describe_read_error(int error);

enum KeptAside { KEPT_SHORT, KEPT_LONG, KEPT_DAMAGED };
// A damaged file is moved aside under a name no chunk file has, beside any
// copy kept before; false with errno when it could not be.
bool keep_aside(const std::string& path, KeptAside why, std::string* kept);
// The file replaced by the image and flushed to disk, its old content kept
// aside under a second name (a link, not a move), so that whenever this is
// interrupted the name holds either the old file or the new one. False with
// errno when it could not be done; the file is then as it was.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why,
                              std::string* kept);
// The directory's entries flushed to disk; false with errno.
bool sync_directory(const std::string& dir);

// A flush under way in the kernel: of a chunk's new file, or of the
// directory entry the rename gave it; or of a temporary that is renamed over
// the chunk file once it is on disk.
struct Flush {
    bool in_use = false;
    int fd = -1;
    Vec2i pos{};
    std::string rename_from;  // the temporary, or empty
};

inline constexpr int MAX_FLUSHES = 64;

// Where a rename can reach the disk before the data of the file it names
// (XFS, ext4 mounted with noauto_da_alloc or data=writeback, and any file
// system not known to be safe), a power cut could leave an empty chunk file:
// there each temporary is flushed before it is renamed over a chunk file.
enum RenameOrder { ORDER_NOT_CHOSEN, RENAME_THEN_FLUSH, FLUSH_THEN_RENAME };

// What a world's chunk files remember between saves.
struct ChunkFiles {
    // Chunks whose latest content may not be in their file.
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    // Chunks already warned of in their present run of failures: one line
    // each until a save succeeds, not one a frame.
    std::unordered_set<Vec2i, Vec2iHash> warned;
    // Chunks whose file exists but cannot be read for a lasting reason;
    // never written over.
    std::unordered_set<Vec2i, Vec2iHash> unreadable;
    // Chunks whose file exists but could not be read for a reason that may
    // pass: played as generated for now, never written over, read again at
    // each later chance.
    std::unordered_set<Vec2i, Vec2iHash> not_read_yet;
    // The chunks directory was found not to be a directory; said once.
    bool no_directory_warned = false;
    RenameOrder rename_order = ORDER_NOT_CHOSEN;  // chosen at the first save
    std::uint64_t aio_context = 0;  // made at the first flush
    bool aio_unavailable = false;
    std::array<Flush, MAX_FLUSHES> flushes;
    int lock_fd = -1;
};

// The order that is safe for the file system the directory is on.
RenameOrder rename_order_for(const std::string& dir);

// Read from its file; or, where there is none, generated and written at
// once; or, where the file cannot be read, generated and kept in memory.
Chunk load_chunk(std::int64_t x, std::int64_t y, World* world);
// A chunk not read yet: its file read again, into chunk. False while it
// still cannot be read.
bool read_chunk_again(World* world, Vec2i pos, Chunk* chunk);
// True when the chunk's file holds the chunk once it returns.
bool save_chunk(const Chunk* chunk, World* world);
// save_chunk, and the file flushed to disk in the background.
bool save_chunk_durably(const Chunk* chunk, World* world);
// No failed save and no flush under way: the chunk can leave memory.
bool chunk_is_saved(const World* world, Vec2i pos);
// Its file cannot be read, for now or for good: the chunk in memory stands
// in for it and is never written over it.
bool chunk_file_blocked(const World* world, Vec2i pos);
// The chunk's file holds exactly this chunk.
bool chunk_file_holds(World* world, const Chunk* chunk);

// Takes the flushes the kernel has finished, without waiting; once a frame.
void reap_flushes(World* world);
// Waits at most this long for the flushes still under way.
void wait_for_flushes(World* world, double seconds);

enum LockResult { LOCKED, IN_USE, NOT_LOCKED };
// The lock is on the world directory itself, so nothing done to a file in
// it lets a second holder in; it is held until close_chunk_files or the
// process ends. NOT_LOCKED, with errno: the directory could not be opened
// or locked, or kept being swapped for another while it was being locked.
LockResult lock_world(World* world);
// Gives back the world's lock, and the kernel's AIO context once no flush
// is under way.
void close_chunk_files(World* world);

}  // namespace game

#endif
