/*
 * Runs fsyncs through Linux AIO, so that starting one does not mean waiting for it. Each
 * descriptor submitted takes a slot in the queue, and the slot's index goes to the kernel with the
 * request and comes back with the result, which leads to the tag to report and the descriptor to
 * close.
 */
#include "game/store/chunk_flush.h"

#include <time.h>

#include <cerrno>

#include "game/store/file_calls.h"

namespace game {

namespace {

// A failed io_setup is remembered, so it is tried once per queue and later submissions take
// nothing.
bool aio_ready(FlushQueue* queue) {
    if (queue->aio_context == 0 && !queue->aio_unavailable) {
        aio_context_t context = 0;
        queue->aio_unavailable = file_calls.io_setup(MAX_FLUSHES, &context) != 0;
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

// Closes the descriptor whatever the result, and copies the tag out before the slot is cleared.
// The flush's own error wins over one from close: a result of -5 is reported as 5.
FlushDone finish(FlushQueue* queue, Flush* flush, long result) {
    bool closed = file_calls.close(flush->fd) == 0;
    int error = result < 0 ? static_cast<int>(-result) : closed ? 0 : errno;
    FlushDone done{flush->tag, error};
    *flush = Flush{};
    --queue->under_way;
    return done;
}

}  // namespace

int submit_flushes(FlushQueue* queue, const int* fds, const std::uint64_t* tags, int count) {
    std::array<iocb, MAX_FLUSHES> requests{};
    std::array<iocb*, MAX_FLUSHES> list{};
    std::array<Flush*, MAX_FLUSHES> taken{};
    int ready = 0;
    for (; ready < count && aio_ready(queue) && (taken[ready] = free_flush(queue)); ++ready) {
        *taken[ready] = Flush{true, fds[ready], tags[ready]};
        iocb& request = requests[ready];
        request.aio_data = static_cast<std::uint64_t>(taken[ready] - queue->flushes.data());
        request.aio_lio_opcode = IOCB_CMD_FSYNC;
        request.aio_fildes = static_cast<std::uint32_t>(fds[ready]);
        list[ready] = &request;
    }
    long submitted = ready > 0 ? file_calls.io_submit(queue->aio_context, ready, list.data()) : 0;
    if (submitted < 0) submitted = 0;
    // The kernel accepts requests from the front, so the slots past its count are freed and their
    // descriptors stay the caller's: three given and two accepted returns 2.
    for (int i = static_cast<int>(submitted); i < ready; ++i) *taken[i] = Flush{};
    queue->under_way += static_cast<int>(submitted);
    return static_cast<int>(submitted);
}

bool flush_queue_full(const FlushQueue* queue) {
    return queue->under_way == MAX_FLUSHES;
}

int take_finished_flushes(FlushQueue* queue, long least, const double* timeout_seconds, FlushDone* done) {
    // With nothing under way a wait without a limit might never end, and there may be no context
    // yet.
    if (queue->under_way == 0) return 0;
    timespec timeout{};
    if (timeout_seconds) {
        double seconds = *timeout_seconds > 0 ? *timeout_seconds : 0;
        timeout.tv_sec = static_cast<time_t>(seconds);
        // 1.25 seconds becomes 1 and 250000000.
        timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    }
    io_event events[MAX_FLUSHES];
    long count =
        file_calls.io_getevents(queue->aio_context, least, MAX_FLUSHES, events, timeout_seconds ? &timeout : nullptr);
    for (long i = 0; i < count; ++i) {
        done[i] = finish(queue, &queue->flushes[events[i].data], static_cast<long>(events[i].res));
    }
    return count > 0 ? static_cast<int>(count) : 0;
}

void close_flush_queue(FlushQueue* queue) {
    if (queue->aio_context != 0 && queue->under_way == 0) {
        file_calls.io_destroy(queue->aio_context);
        queue->aio_context = 0;
    }
}

}  // namespace game
