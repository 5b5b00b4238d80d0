// Reading a chunk file, and replacing one atomically.
//
// Promises:
// - Reading never blocks and never writes: a FIFO or a directory in a chunk
//   file's place is unreadable, not a wait. It reports why a file could not
//   be read, and whether the reason lasts (no permission, not a regular
//   file, no such device) or may pass (an I/O error, no descriptors or
//   memory left), so that a caller never mistakes a passing error for a
//   file that is not there.
// - A replace writes the new content to a temporary beside the file, made
//   afresh and exclusively (never through a link, never into a FIFO; a name
//   taken is passed over for the next), and renames it over the file only
//   once the temporary is on disk: a stop or a power cut at any instant
//   leaves the old file or the new one whole.
// - Every call on the file system goes through file_calls.h.
// - Keeping aside puts a damaged file under a name no chunk file has (see
//   chunk_names.h), never over a copy kept before.
//
// Failures return false with errno set and leave no temporary behind. None
// of this knows of chunks beyond their bytes, of the cache or of terrain.
#ifndef KESTREL_GAME_CHUNK_IO_H
#define KESTREL_GAME_CHUNK_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/store/chunk_format.h"
#include "game/store/chunk_names.h"

namespace game {

enum ChunkFileStatus {
    CHUNK_WHOLE,  // at least a chunk's bytes; size may be more
    CHUNK_MISSING,
    CHUNK_SHORT,
    CHUNK_UNREADABLE,    // for a lasting reason
    CHUNK_READ_FAILED,   // for a reason that may pass
    CHUNK_NO_DIRECTORY,  // the chunks directory is not a directory
};

struct ChunkFileRead {
    ChunkFileStatus status;
    std::size_t size;  // of the file; the image holds its first bytes
    int error;         // errno, or 0 for "not a regular file"
};

// Whether a read follows a symbolic link in the file's place, as the game's
// reads do, or stops at it and fails with ELOOP: then a regular file in its
// own name needs no stat beyond the read's own of the open file.
enum ChunkFileLinks { FOLLOW_LINKS, STOP_AT_LINKS };

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image, ChunkFileLinks links = FOLLOW_LINKS);
// What a read that failed with the error reports.
ChunkFileRead failed_read(int error, std::size_t size);
std::string describe_read_error(int error);

// All the bytes written, continuing after short writes; false with errno.
bool write_whole(int fd, const std::uint8_t* data, std::size_t size);
// fsync and close, as one result; errno tells the first failure.
bool sync_and_close(int fd);
// The directory's entries flushed to disk.
bool sync_directory(const std::string& dir);
std::string directory_of(const std::string& path);

// The image in a new temporary beside the file, named for the n-th save in
// this boot (the next free n from *n on; *n is the one taken), left open as
// *fd.
bool write_temporary(const std::string& path, const ChunkImage& image, const std::string& boot_id, std::uint64_t* n,
                     std::string* temp, int* fd);
// The same for a file of text.
bool write_temporary(const std::string& path, const std::string& text, const std::string& boot_id, std::uint64_t* n,
                     std::string* temp, int* fd);
// The temporary renamed over the file; removed when that fails.
bool rename_temporary(const std::string& temp, const std::string& path);
// The file's present version given the second name held, before a rename
// over the file: the rename frees the old version's blocks at once on some
// file systems (ext4 data=writeback), where the next write may take them
// while the disk still names them as the file's. *holding says whether
// there was a file to hold; false with errno when it could not be held.
bool hold_replaced(const std::string& path, const std::string& held, bool* holding);

// The text as the whole of a file beside the chunks, written whole or not
// at all, and on disk, name included, when this returns.
bool write_file_atomically(const std::string& path, const std::string& text);

// The file moved to the next free kept-aside name of its kind.
bool keep_aside(const std::string& path, KeptAside why, std::string* kept);
// The file replaced by the image and flushed to disk, its old content kept
// aside under a second name (a link, not a move), so that whenever this is
// interrupted the name holds either the old file or the new one. When it
// fails, the file is as it was.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why,
                              const std::string& boot_id, std::string* kept);

// The kernel's boot id; empty when it cannot be read.
std::string this_boot_id();

// What a start does with a chunk's temporary. One written in this boot and
// whole is in the page cache, though maybe not yet on disk: it is flushed
// and put in place (adopted), unless a later save of the same chunk is.
// One of this boot that is not whole was cut short by a kill before its
// save returned, so it holds nothing promised: it is removed (dropped), as
// is one a later save replaces. One of an earlier boot, or of no known boot,
// may be torn by the power cut that ended that boot: it holds only a change
// whose flush never completed, and is kept aside, never read. A replaced
// version held, of any boot, is older than what its file holds, or than
// what the rename under way puts there: it is never read, and removed
// once the folder has been flushed (so that the rename lasts first).
enum TemporaryFate { TEMPORARY_ADOPTED, TEMPORARY_DROPPED, TEMPORARY_UNFLUSHED, TEMPORARY_REPLACED };

// newest_whole: the highest n of a whole temporary of this boot for the
// same chunk.
TemporaryFate temporary_fate(const TemporaryName& temporary, std::size_t size, const std::string& boot_id,
                             std::uint64_t newest_whole);

struct FoundTemporary {
    std::string name;
    TemporaryName parsed;
    TemporaryFate fate = TEMPORARY_UNFLUSHED;
};

// Every chunk temporary in the chunks directory with its fate, by name.
std::vector<FoundTemporary> find_temporaries(const std::string& dir, const std::string& boot_id);
// A torn one moved to the chunk's next free unflushed name.
bool keep_temporary_aside(const std::string& dir, const FoundTemporary& found, std::string* kept);
// An adopted temporary flushed and renamed over its chunk file, here and
// now, the version it replaces held; the caller flushes the directory after
// the last one, then drops the replaced versions.
bool adopt_temporary_now(const std::string& dir, const FoundTemporary& found);
// The directory flushed, then the replaced versions held in it removed;
// after every adoption of temporaries, and before one that holds.
bool drop_replaced_versions(const std::string& dir);

}  // namespace game

#endif
