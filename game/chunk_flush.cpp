/*
 * Sends fsyncs of open descriptors to Linux AIO and collects their outcomes later. submit_flush
 * claims a slot of the queue and sends the slot's index along as aio_data; take_finished_flushes
 * uses that index to find the slot again, and finish closes its descriptor and frees it. under_way
 * counts the claimed slots: at 0 there is nothing to take, and only then is the context destroyed.
 */
#include "chunk_flush.h"

#include <time.h>

#include <cerrno>

#include "file_calls.h"

namespace game {

namespace {

bool aio_ready(FlushQueue* queue) {
    // A failed io_setup is remembered and not tried again. After close_flush_queue the context is
    // 0, so the next submit makes a new one.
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

FlushDone finish(FlushQueue* queue, Flush* flush, long result) {
    bool closed = file_calls.close(flush->fd) == 0;
    // The flush's own error wins over that of close: a result of -5 gives 5 whether or not close
    // failed.
    int error = result < 0 ? static_cast<int>(-result) : closed ? 0 : errno;
    FlushDone done{flush->tag, error};
    *flush = Flush{};
    --queue->under_way;
    return done;
}

}  // namespace

bool submit_flush(FlushQueue* queue, int fd, std::uint64_t tag) {
    Flush* flush = aio_ready(queue) ? free_flush(queue) : nullptr;
    if (!flush) return false;
    iocb request{};
    request.aio_data = static_cast<std::uint64_t>(flush - queue->flushes.data());
    request.aio_lio_opcode = IOCB_CMD_FSYNC;
    request.aio_fildes = static_cast<std::uint32_t>(fd);
    iocb* list[1] = {&request};
    // The slot is claimed only once the kernel has the request, so a refusal leaves the queue
    // unchanged and fd open.
    if (file_calls.io_submit(queue->aio_context, 1, list) != 1) return false;
    *flush = Flush{true, fd, tag};
    ++queue->under_way;
    return true;
}

int take_finished_flushes(FlushQueue* queue, long least, const double* timeout_seconds, FlushDone* done) {
    if (queue->under_way == 0) return 0;
    timespec timeout{};
    if (timeout_seconds) {
        double seconds = *timeout_seconds > 0 ? *timeout_seconds : 0;
        timeout.tv_sec = static_cast<time_t>(seconds);
        // 1.5 seconds become tv_sec 1 and tv_nsec 500000000.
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
