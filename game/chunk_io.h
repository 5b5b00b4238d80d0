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
//   afresh and exclusively (never through a link, never into a FIFO; a stale
//   temporary is removed, one that cannot be is passed over for another
//   name), and renames it over the file: a stop at any instant leaves the
//   old file or the new one whole.
// - Keeping aside puts a damaged file under a name no chunk file has (see
//   chunk_names.h), never over a copy kept before.
//
// Failures return false with errno set and leave no temporary behind. None
// of this knows of chunks beyond their bytes, of the cache or of terrain.
#ifndef KESTREL_GAME_CHUNK_IO_H
#define KESTREL_GAME_CHUNK_IO_H

#include <cstddef>
#include <string>

#include "chunk_format.h"
#include "chunk_names.h"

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

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image);
// What a read that failed with the error reports.
ChunkFileRead failed_read(int error, std::size_t size);
std::string describe_read_error(int error);

// fsync and close, as one result; errno tells the first failure.
bool sync_and_close(int fd);
// The directory's entries flushed to disk.
bool sync_directory(const std::string& dir);

// The image in a new temporary beside the file, left open as *fd.
bool write_temporary(const std::string& path, const ChunkImage& image, std::string* temp, int* fd);
// The same, flushed to disk and closed.
bool write_flushed_temporary(const std::string& path, const ChunkImage& image, std::string* temp);
// The temporary renamed over the file; removed when that fails.
bool rename_temporary(const std::string& temp, const std::string& path);

// The text as the whole of a file beside the chunks, written whole or not
// at all, and on disk when this returns.
bool write_file_atomically(const std::string& path, const std::string& text);

// The file moved to the next free kept-aside name of its kind.
bool keep_aside(const std::string& path, KeptAside why, std::string* kept);
// The file replaced by the image and flushed to disk, its old content kept
// aside under a second name (a link, not a move), so that whenever this is
// interrupted the name holds either the old file or the new one. When it
// fails, the file is as it was.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why, std::string* kept);

// Where a rename can reach the disk before the data of the file it names (XFS,
// btrfs, ext4 mounted with noauto_da_alloc or data=writeback, and any file
// system not known to be safe), a power cut could leave an empty file: there
// a temporary must be flushed before it is renamed.
enum RenameOrder { ORDER_NOT_CHOSEN, RENAME_THEN_FLUSH, FLUSH_THEN_RENAME };

// The order that is safe for the file system the directory is on.
RenameOrder rename_order_for(const std::string& dir);

}  // namespace game

#endif
