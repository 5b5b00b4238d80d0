/*
 * Queues fsyncs with the kernel and collects their results, with a fixed array of slots as the
 * only record of what is under way. submit_flushes fills free slots and hands them over in one
 * call; take_finished_flushes finds each slot again from its event, closes the descriptor and
 * frees the slot. The queries scan the same slots, so a flush counts as under way until its result
 * is taken, even if the kernel finished earlier.
 */
#include "chunk_flush.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace game {

namespace {

long io_setup(unsigned events, aio_context_t* context) {
    return syscall(SYS_io_setup, events, context);
}

long io_submit(aio_context_t context, long count, iocb** list) {
    return syscall(SYS_io_submit, context, count, list);
}

long io_getevents(aio_context_t context, long least, long most, io_event* events, timespec* timeout) {
    return syscall(SYS_io_getevents, context, least, most, events, timeout);
}

// Makes the context on first use. A failed setup is remembered in aio_unavailable, so it is not
// tried again for each save.
bool aio_ready(FlushQueue* queue) {
    if (queue->aio_context == 0 && !queue->aio_unavailable) {
        aio_context_t context = 0;
        queue->aio_unavailable = io_setup(MAX_FLUSHES, &context) != 0;
        queue->aio_context = context;
    }
    return !queue->aio_unavailable;
}

Flush* free_flush(FlushQueue* queue) {
    for (Flush& flush : queue->flushes) {
        if (!flush.in_use) return &flush;
    }
    return nullptr;
}

iocb fsync_request(const FlushQueue* queue, const Flush* flush) {
    iocb request{};
    // The slot's index travels through the kernel and comes back in the event's data, where
    // take_finished_flushes uses it to find the slot.
    request.aio_data = static_cast<std::uint64_t>(flush - queue->flushes.data());
    request.aio_lio_opcode = IOCB_CMD_FSYNC;
    request.aio_fildes = static_cast<std::uint32_t>(flush->fd);
    return request;
}

FlushDone finish(Flush* flush, long result) {
    bool closed = close(flush->fd) == 0;
    // The kernel reports failure as a negative errno, so -5 becomes error 5. A failed flush takes
    // precedence over a failed close.
    int error = result < 0 ? static_cast<int>(-result) : closed ? 0 : errno;
    FlushDone done{flush->pos, error, std::move(flush->rename_from)};
    *flush = Flush{};
    return done;
}

}  // namespace

int submit_flushes(FlushQueue* queue, Vec2i pos, const int* fds, int count, const std::string& rename_from) {
    Flush* taken[2] = {};
    iocb requests[2];
    iocb* list[2];
    int ready = 0;
    while (ready < count && ready < 2 && aio_ready(queue) && (taken[ready] = free_flush(queue))) {
        *taken[ready] = Flush{true, fds[ready], pos, ready == 0 ? rename_from : std::string()};
        requests[ready] = fsync_request(queue, taken[ready]);
        list[ready] = &requests[ready];
        ++ready;
    }
    long submitted = ready > 0 ? io_submit(queue->aio_context, ready, list) : 0;
    if (submitted < 0) submitted = 0;
    // Slots the kernel did not take are freed without closing their descriptors, which stay with
    // the caller. With two ready and one submitted, the second slot is cleared and 1 is returned.
    for (int i = static_cast<int>(submitted); i < ready; ++i) *taken[i] = Flush{};
    return static_cast<int>(submitted);
}

bool flush_under_way(const FlushQueue* queue, Vec2i pos) {
    for (const Flush& flush : queue->flushes) {
        if (flush.in_use && flush.pos == pos) return true;
    }
    return false;
}

bool any_flush_under_way(const FlushQueue* queue) {
    for (const Flush& flush : queue->flushes) {
        if (flush.in_use) return true;
    }
    return false;
}

bool rename_waits_for_flush(const FlushQueue* queue, Vec2i pos) {
    for (const Flush& flush : queue->flushes) {
        if (flush.in_use && flush.pos == pos && !flush.rename_from.empty()) return true;
    }
    return false;
}

int take_finished_flushes(FlushQueue* queue, long least, const double* timeout_seconds, FlushDone* done) {
    // With nothing under way no event would ever arrive, and a wait without a timeout would not
    // end.
    if (!any_flush_under_way(queue)) return 0;
    timespec timeout{};
    if (timeout_seconds) {
        double seconds = *timeout_seconds > 0 ? *timeout_seconds : 0;
        timeout.tv_sec = static_cast<time_t>(seconds);
        // 1.5 seconds becomes tv_sec 1 and tv_nsec 500000000.
        timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    }
    io_event events[MAX_FLUSHES];
    long count = io_getevents(queue->aio_context, least, MAX_FLUSHES, events, timeout_seconds ? &timeout : nullptr);
    for (long i = 0; i < count; ++i) {
        done[i] = finish(&queue->flushes[events[i].data], static_cast<long>(events[i].res));
    }
    return count > 0 ? static_cast<int>(count) : 0;
}

void close_flush_queue(FlushQueue* queue) {
    if (queue->aio_context != 0 && !any_flush_under_way(queue)) {
        syscall(SYS_io_destroy, queue->aio_context);
        // Zero lets aio_ready make a new context should another flush follow.
        queue->aio_context = 0;
    }
}

}  // namespace game
