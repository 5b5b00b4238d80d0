// Flushes of chunk files to disk, run by the kernel (Linux AIO) so that they
// never hold up a frame.
//
// Promises:
// - The flushes of one save go to the kernel in one call, so that one
//   journal commit serves them all; one after the other, a second commit
//   would hold up the file work of the frames that follow.
// - A flush may carry a temporary to be renamed over its chunk's file once
//   the temporary is on disk: the queue hands it back with the flush's
//   outcome, and the caller renames.
// - Taking finished flushes never waits unless asked to.
//
// Failures: where the kernel has no AIO, refuses a submission or the queue is
// full, submit_flushes takes fewer than it was given (maybe none) and the
// caller flushes the rest itself. A flush that fails is reported with its
// error when it is taken. The descriptors handed over are the queue's to
// close. Nothing here knows of chunks beyond their positions.
#ifndef KESTREL_GAME_CHUNK_FLUSH_H
#define KESTREL_GAME_CHUNK_FLUSH_H

#include <array>
#include <cstdint>
#include <string>

#include "config.h"
#include "math.h"

namespace game {

struct Flush {
    bool in_use = false;
    int fd = -1;
    Vec2i pos{};
    std::string rename_from;  // the temporary to rename once flushed, or empty
};

struct FlushQueue {
    std::uint64_t aio_context = 0;  // made at the first flush
    bool aio_unavailable = false;
    std::array<Flush, MAX_FLUSHES> flushes;
};

// What became of a flush.
struct FlushDone {
    Vec2i pos;
    int error;  // 0 when the data is on disk
    std::string rename_from;
};

// Hands the kernel the flushes of up to two descriptors of the chunk; the
// first carries rename_from. Returns how many it took, from the first.
int submit_flushes(FlushQueue* queue, Vec2i pos, const int* fds, int count, const std::string& rename_from);

bool flush_under_way(const FlushQueue* queue, Vec2i pos);
bool any_flush_under_way(const FlushQueue* queue);
bool rename_waits_for_flush(const FlushQueue* queue, Vec2i pos);

// The flushes the kernel has finished, into done (room for MAX_FLUSHES);
// waits for at least least of them, at most until the timeout (nullptr: no
// limit). Returns how many.
int take_finished_flushes(FlushQueue* queue, long least, const double* timeout_seconds, FlushDone* done);

// Gives back the kernel's AIO context once no flush is under way: destroying
// it would wait for them.
void close_flush_queue(FlushQueue* queue);

}  // namespace game

#endif
