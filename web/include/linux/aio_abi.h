// The browser has no kernel AIO: the types the flush queue is written
// against, so that it compiles unchanged. web/web_file_calls.cpp's
// io_setup fails with ENOSYS, so the queue never hands one over and every
// flush is made in place, as on a kernel without AIO.
#ifndef KESTREL_WEB_LINUX_AIO_ABI_H
#define KESTREL_WEB_LINUX_AIO_ABI_H

#include <stdint.h>

typedef unsigned long aio_context_t;

enum { IOCB_CMD_FSYNC = 2 };

struct iocb {
    uint64_t aio_data;
    uint32_t aio_key;
    int32_t aio_rw_flags;
    uint16_t aio_lio_opcode;
    int16_t aio_reqprio;
    uint32_t aio_fildes;
    uint64_t aio_buf;
    uint64_t aio_nbytes;
    int64_t aio_offset;
    uint64_t aio_reserved2;
    uint32_t aio_flags;
    uint32_t aio_resfd;
};

struct io_event {
    uint64_t data;
    uint64_t obj;
    int64_t res;
    int64_t res2;
};

#endif
