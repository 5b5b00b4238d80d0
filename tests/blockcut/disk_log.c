// Serves one disk image as the file "disk" of a FUSE mount and logs, in the
// order they reach it, every write and every flush the loop device on top
// of it sends, with the time each one completed. A power cut can then be
// replayed onto the starting image at any point of the log.
//
//   disk_log IMAGE LOG MOUNTPOINT [fuse options]
//
// Log records, little-endian: kind (1 byte: 'W' write, 'F' flush, 'Z' a
// range that reads back as zeros from now on), offset (8), length (8), the
// completion time in ns since the epoch (8), then for 'W' the data.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char DISK_PATH[] = "/disk";
static int image_fd = -1;
static FILE* log_file;

static uint64_t now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

// The host is little-endian (x86-64 and arm64 Debian), so the fields are
// written as they lie in memory.
static void log_record(char kind, uint64_t offset, uint64_t length, const void* data) {
    uint64_t done = now_ns();
    fwrite(&kind, 1, 1, log_file);
    fwrite(&offset, 8, 1, log_file);
    fwrite(&length, 8, 1, log_file);
    fwrite(&done, 8, 1, log_file);
    if (data) fwrite(data, 1, length, log_file);
    // A flush is where a cut may fall: what came before it must be in the log.
    if (kind == 'F') fflush(log_file);
}

static int disk_getattr(const char* path, struct stat* st, struct fuse_file_info* info) {
    (void)info;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, DISK_PATH) != 0) return -ENOENT;
    struct stat image;
    if (fstat(image_fd, &image) != 0) return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image.st_size;
    st->st_blocks = image.st_blocks;
    return 0;
}

static int disk_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* info,
                        enum fuse_readdir_flags flags) {
    (void)offset;
    (void)info;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, DISK_PATH + 1, NULL, 0, 0);
    return 0;
}

static int disk_open(const char* path, struct fuse_file_info* info) {
    (void)info;
    return strcmp(path, DISK_PATH) == 0 ? 0 : -ENOENT;
}

static int disk_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* info) {
    (void)path;
    (void)info;
    ssize_t got = pread(image_fd, buf, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int disk_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* info) {
    (void)path;
    (void)info;
    ssize_t wrote = pwrite(image_fd, buf, size, offset);
    if (wrote < 0) return -errno;
    log_record('W', (uint64_t)offset, (uint64_t)wrote, buf);
    return (int)wrote;
}

// The image itself need not reach the host's disk: the host does not lose
// power, only the logged device does.
static int disk_fsync(const char* path, int datasync, struct fuse_file_info* info) {
    (void)path;
    (void)datasync;
    (void)info;
    log_record('F', 0, 0, NULL);
    return 0;
}

// Discards and zeroed ranges from the loop device.
static int disk_fallocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* info) {
    (void)path;
    (void)info;
    if (fallocate(image_fd, mode, offset, length) != 0) return -errno;
    if (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) {
        log_record('Z', (uint64_t)offset, (uint64_t)length, NULL);
    }
    return 0;
}

static void disk_destroy(void* private_data) {
    (void)private_data;
    fflush(log_file);
}

static const struct fuse_operations disk_operations = {
    .getattr = disk_getattr,
    .readdir = disk_readdir,
    .open = disk_open,
    .read = disk_read,
    .write = disk_write,
    .fsync = disk_fsync,
    .fallocate = disk_fallocate,
    .destroy = disk_destroy,
};

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: disk_log IMAGE LOG MOUNTPOINT [fuse options]\n");
        return 2;
    }
    image_fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (image_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    log_file = fopen(argv[2], "wbe");
    if (!log_file) {
        perror(argv[2]);
        return 1;
    }
    // One thread, so that the log's order is the order the requests were
    // served in.
    char* fuse_argv[64] = {argv[0], "-f", "-s", argv[3]};
    int fuse_argc = 4;
    for (int i = 4; i < argc && fuse_argc < 63; ++i) fuse_argv[fuse_argc++] = argv[i];
    int status = fuse_main(fuse_argc, fuse_argv, &disk_operations, NULL);
    fclose(log_file);
    return status;
}
