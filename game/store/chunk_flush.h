// Flushes of files to disk, run by the kernel (Linux AIO) so that they never
// hold up a frame. The queue only carries flushes out: what a flush is for,
// and what follows it, is the caller's, known here by a number.
//
// Promises:
// - The flushes submitted together go to the kernel in one call, so that one
//   journal commit can serve them all; one after the other, each commit
//   would hold up the file work that follows it.
// - Taking finished flushes never waits unless asked to.
// - A descriptor handed over is the queue's to close, once its flush is
//   done.
//
// Failures: where the kernel has no AIO, refuses the submission or the queue
// is full, submit_flushes takes fewer than it was given (maybe none), and
// the descriptors left stay the caller's, to flush itself. A flush that fails is reported with its error when it is
// taken.
#ifndef KESTREL_GAME_CHUNK_FLUSH_H
#define KESTREL_GAME_CHUNK_FLUSH_H

#include <array>
#include <cstdint>

#include "game/config.h"

namespace game {

struct Flush {
    bool in_use = false;
    int fd = -1;
    std::uint64_t tag = 0;
};

struct FlushQueue {
    std::uint64_t aio_context = 0;  // made at the first flush
    bool aio_unavailable = false;
    int under_way = 0;
    std::array<Flush, MAX_FLUSHES> flushes;
};

// What became of a flush.
struct FlushDone {
    std::uint64_t tag;
    int error;  // 0 when the data is on disk
};

// The fsyncs of the descriptors, each reported under its tag; returns how
// many it took, from the first.
int submit_flushes(FlushQueue* queue, const int* fds, const std::uint64_t* tags, int count);

// Every place taken: what the kernel did not take can wait for the next
// submission.
bool flush_queue_full(const FlushQueue* queue);

// The flushes the kernel has finished, into done (room for MAX_FLUSHES);
// waits for at least least of them, at most until the timeout (nullptr: no
// limit). Returns how many.
int take_finished_flushes(FlushQueue* queue, long least, const double* timeout_seconds, FlushDone* done);

// Gives back the kernel's AIO context once no flush is under way: destroying
// it would wait for them.
void close_flush_queue(FlushQueue* queue);

}  // namespace game

#endif
