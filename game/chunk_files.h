// A world's chunk files: a chunk read from its file, and saved to it so that
// nothing is lost and nothing fails in silence.
//
// The states of a chunk's save, and what holds each in ChunkFiles:
//
//   saved         its file holds the chunk, on disk     in no set; no flush of it
//   unsaved       its latest content may not be in      unsaved
//                 its file: a save or flush failed
//   flushing      in its file; the flush to disk is     a Flush of it in flushes
//                 under way (for a chunk fresh from
//                 generation, on a file system where a
//                 rename may go first: the rename waits
//                 for the flush)
//   unreadable    its file exists but cannot be read    unreadable
//                 for a lasting reason
//   not read yet  its file exists but could not be      not_read_yet
//                 read for a reason that may pass
//
//   unsaved --save succeeds--> flushing --flush done--> saved
//   flushing --flush fails--> unsaved
//   not read yet --the file reads--> saved (the caller saves what it read)
//
// `warned` is no state: it holds the chunks warned of in their present run
// of failures, so that each gets one line until it is saved again, not one
// a frame. A chunks path that is not a directory is said once for all.
//
// Promises:
// - A save that returns true has the chunk in its file, and saved once the
//   flush is done; a save of what the file already holds writes nothing.
// - A file that cannot be read, for now or for good, is never written over:
//   saves of the chunk are refused, with a warning, until it reads again.
// - A file shorter than a chunk is kept aside, whether found at a read or at
//   a save; so is a longer one found at a save.
// - A file whose stored position differs from its name is read under its
//   name, and saved under it.
// - Every failure prints a line on standard error ("warning: ..."), once a
//   chunk per run of failures.
//
// It never generates a chunk and knows nothing of terrain or of the cache:
// the caller decides what a chunk without a readable file is.
#ifndef KESTREL_GAME_CHUNK_FILES_H
#define KESTREL_GAME_CHUNK_FILES_H

#include <string>
#include <unordered_set>

#include "chunk.h"
#include "chunk_flush.h"
#include "chunk_io.h"
#include "math.h"

namespace game {

struct ChunkFiles {
    std::string dir;  // the chunks directory
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    std::unordered_set<Vec2i, Vec2iHash> unreadable;
    std::unordered_set<Vec2i, Vec2iHash> not_read_yet;
    std::unordered_set<Vec2i, Vec2iHash> warned;
    bool no_directory_warned = false;
    RenameOrder rename_order = ORDER_NOT_CHOSEN;  // chosen at the first save
    FlushQueue flushes;
};

enum ChunkLoad {
    LOADED_FROM_FILE,
    NO_FILE,       // none, or a short one now kept aside: the chunk is to be made and saved
    FILE_BLOCKED,  // one that cannot be read: the chunk is to be made, and never saved over it
};

// The chunk at pos from its file, tried a few times at once where the reason
// it failed may pass.
ChunkLoad read_chunk(ChunkFiles* files, Vec2i pos, Chunk* chunk);
// A chunk not read yet: its file read again, into chunk. False while it still
// cannot be read, or when it has gone or turned out unreadable for good.
bool read_chunk_again(ChunkFiles* files, Vec2i pos, Chunk* chunk);

// True when the chunk is saved once this returns. Durably: the flush is
// started even where a rename carries the data (a change the player made).
bool save_chunk_file(ChunkFiles* files, const Chunk* chunk, bool durably);
bool chunk_file_saved(const ChunkFiles* files, Vec2i pos);
bool chunk_file_blocked(const ChunkFiles* files, Vec2i pos);
// The chunk's file holds exactly this chunk.
bool chunk_file_holds(const ChunkFiles* files, const Chunk* chunk);

// Takes the flushes the kernel has finished, without waiting; once a frame.
void reap_chunk_flushes(ChunkFiles* files);
// Waits at most this long for the flushes still under way.
void wait_for_chunk_flushes(ChunkFiles* files, double seconds);
void close_chunk_files(ChunkFiles* files);

}  // namespace game

#endif
