// Fails the system calls behind the chunk files on demand, and records the
// flushes that reached the disk. Put in the game's file-call table when the
// program starts, so the game's own code runs unchanged; calls on anything
// outside a chunks directory pass straight through.
#ifndef KESTREL_TESTS_FAULT_SHIM_H
#define KESTREL_TESTS_FAULT_SHIM_H

#include <sys/types.h>

#include <vector>

namespace fault_shim {

enum Call {
    READ,
    WRITE,
    RENAME,
    FSYNC,
    IO_SETUP,
    IO_SUBMIT,
    IO_RESULT,  // the outcome of a flush the kernel ran
    CALL_COUNT,
};

// The next calls of that kind fail with the error: as many as times, or
// every one until clear() when times is 0.
void fail(Call call, int error, int times = 0);
void clear();

struct Flushed {
    dev_t dev;
    ino_t ino;
    bool in_kernel;  // through Linux AIO rather than fsync
};

// The flushes that succeeded since the last call, in the order they ended.
std::vector<Flushed> take_flushes();

}  // namespace fault_shim

#endif
