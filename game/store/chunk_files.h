// A world's chunk files: a chunk read from its file, and saved to it so that
// nothing is lost and nothing fails in silence.
//
// Every save takes one road, on every file system: the new content goes to
// a temporary in the frame, the kernel flushes it (the frame's flushes are
// handed over together when the next one starts), and once that flush
// completes (taken once a frame) the file's present version is held by a
// second link, the temporary is renamed over the file, and the folder is
// flushed so that the rename lasts too; only then is the held link removed.
// No name ever reaches the disk before the data it names, and no block the
// disk may still name as a chunk file's is freed for another write before
// the rename that replaces it lasts (ext4 data=writeback frees a replaced
// file's blocks at the rename, not at the journal's commit).
//
//   change --save--> temporary written --flush--> old version held, renamed
//       --folder flush--> held link removed: saved
//
// The states of a chunk's save, and what holds each in ChunkFiles and on
// disk:
//
//   saved           its file holds the chunk, on disk    in no set
//   on its way      a temporary holds it; its flush,      pending: the newest
//                   rename or folder flush is under way   content and number
//   renamed         its file holds it; the version it     pending, and the
//                   replaced is held (.<boot>.<n>.old)    folder flush's job
//                   until the folder's flush completes
//   unsaved         its latest content may not be on      unsaved
//                   disk: a save, flush or rename failed
//   unreadable      its file exists but cannot be read    unreadable
//                   for a lasting reason
//   not read yet    its file exists but could not be      not_read_yet
//                   read for a reason that may pass
//
//   unsaved --save--> on its way --flush--> renamed --folder flush--> saved
//   on its way --a flush, hold or rename of the newest fails--> unsaved (a
//       temporary whose flush or hold failed is kept, for the next start to
//       try again, until a newer save is renamed)
//   renamed --the folder flush fails--> unsaved (the held version is left
//       for the next start)
//   not read yet --the file reads--> saved (the caller saves what it read)
//
// A chunk saved again while an earlier temporary is on its way gets a
// temporary of its own, numbered after it: the frame never waits, and an
// older one is never renamed over a newer one (it is removed, before the
// newer one is renamed, so that a kill cannot leave it to be adopted). A
// kill before a rename loses nothing: the next start adopts the temporaries
// of this boot (see chunk_io.h), as kestrel-check --fix does.
//
// A held version left by a kill or a power cut is older than what its file
// holds or than what the temporary beside it puts there, so it is never
// read: a start (or --fix) flushes the folder first, which makes every
// rename of the run that held it last, and then removes it. Removed without
// that flush, its blocks could be written over while a rename not yet on
// disk leaves them named as the chunk's. A start removes those of the run
// before it at once, before any save of its own can hold a version; its own
// adoptions hold theirs on the road above.
//
// The world's player.txt (player_record.h) takes the same road, as its
// `record`: only its newest content counts, so a newer save supersedes one
// on its way without waiting for it, older temporaries are removed before a
// newer one takes the name, and one whose flush fails is removed, leaving
// the file as it was. A kill before a rename loses nothing of this boot:
// the next start adopts the newest whole temporary (adopt_record_save).
//
// `warned` is no state: it holds the chunks warned of in their present run
// of failures, so that each gets one line until it is saved again, not one
// a frame. A chunks path that is not a directory is said once for all.
//
// Promises:
// - A save that returns has the chunk in a temporary or its file, safe from
//   a kill; it is safe from a power cut once saved. A save of what the file
//   (or the save on its way) already holds writes nothing.
// - A chunk read while its save is on its way is read as that save holds it.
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

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "game/chunk.h"
#include "game/math.h"
#include "game/store/chunk_flush.h"
#include "game/store/chunk_io.h"

namespace game {

// A chunk's save on its way to disk.
struct PendingSave {
    ChunkImage latest;          // what the newest temporary holds
    std::uint64_t newest = 0;   // its number
    std::uint64_t renamed = 0;  // the newest renamed over the file so far
    int under_way = 0;          // flushes of its temporaries, and renames waiting for the folder's
};

// A rename whose folder flush is still to come: the n-th save of the chunk,
// and whether the version it replaced is held.
struct Renamed {
    Vec2i pos;
    std::uint64_t n = 0;
    bool held = false;
};
using Renames = std::vector<Renamed>;

// A flush handed to the queue: of a chunk's temporary, or of the folder
// after renames; or the same for the record.
struct FlushJob {
    std::string temp;  // empty: the folder's
    Vec2i pos{};
    std::uint64_t n = 0;
    Renames renamed;      // those the folder's flush makes last
    bool record = false;  // the record's, not a chunk's: n is its save's
};

// The one file of the world beyond its chunks saved on their road: player.txt.
struct RecordSave {
    std::string path;
    std::string folder;         // its directory, flushed after a rename
    std::uint64_t next = 1;     // the number of its next temporary
    std::uint64_t renamed = 0;  // the newest renamed over it so far
    bool warned = false;        // a failure said, until the newest is saved
};

struct ChunkFiles {
    std::string dir;  // the chunks directory
    std::string boot_id;
    std::uint64_t next_save = 1;  // the number of the next temporary
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    std::unordered_set<Vec2i, Vec2iHash> unreadable;
    std::unordered_set<Vec2i, Vec2iHash> not_read_yet;
    std::unordered_set<Vec2i, Vec2iHash> warned;
    bool no_directory_warned = false;
    std::unordered_map<Vec2i, PendingSave, Vec2iHash> pending;
    std::unordered_map<std::uint64_t, FlushJob> jobs;  // by the queue's tag
    std::uint64_t next_job = 0;
    // Flushes not yet handed to the kernel: all of a frame's go in one call,
    // when the next frame starts.
    std::vector<std::pair<int, std::uint64_t>> unsubmitted;
    Renames renamed_unflushed;  // since the folder's last flush was started
    // The newest temporary of a chunk whose flush failed: kept, as the next
    // start's to take up, until a newer one is renamed.
    std::unordered_map<Vec2i, std::string, Vec2iHash> failed;
    RecordSave record;
    FlushQueue flushes;
};

enum ChunkLoad {
    LOADED_FROM_FILE,
    NO_FILE,       // none, or a short one now kept aside: the chunk is to be made and saved
    FILE_BLOCKED,  // one that cannot be read: the chunk is to be made, and never saved over it
};

void open_chunk_files(ChunkFiles* files, const std::string& dir);
// The temporaries a run before this one left, as chunk_io.h's fates say;
// only once the world is locked. The adopted ones go the rest of a save's
// road from the next frame on.
void adopt_pending_saves(ChunkFiles* files);

// The chunk at pos from its file, tried a few times at once where the reason
// it failed may pass.
ChunkLoad read_chunk(ChunkFiles* files, Vec2i pos, Chunk* chunk);
// A chunk not read yet: its file read again, into chunk. False while it still
// cannot be read, or when it has gone or turned out unreadable for good.
bool read_chunk_again(ChunkFiles* files, Vec2i pos, Chunk* chunk);

// True when the chunk is saved once this returns; false when it is on its
// way, or unsaved.
bool save_chunk_file(ChunkFiles* files, const Chunk* chunk);
bool chunk_file_saved(const ChunkFiles* files, Vec2i pos);
bool chunk_file_blocked(const ChunkFiles* files, Vec2i pos);
// The chunk's file, or the save on its way, holds exactly this chunk.
bool chunk_file_holds(const ChunkFiles* files, const Chunk* chunk);

// The text as the record's newest content: in a temporary of this boot
// beside path when this returns, safe from a kill; renamed over path once
// flushed. False, with errno, when the temporary could not be written.
bool save_record(ChunkFiles* files, const std::string& path, const std::string& text);
// A whole temporary of the record that a run of this boot left: the rest of
// its road, from its flush on; only once the world is locked.
void adopt_record_save(ChunkFiles* files, const std::string& path, const std::string& temp, std::uint64_t n);

// Hands the kernel the flushes waiting, and takes those it has finished,
// without waiting; once a frame.
void reap_chunk_flushes(ChunkFiles* files);
// Waits at most this long for the flushes still under way.
void wait_for_chunk_flushes(ChunkFiles* files, double seconds);
void close_chunk_files(ChunkFiles* files);

}  // namespace game

#endif
