#include "chunk_file.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "format.h"
#include "terrain.h"
#include "world.h"

namespace game {

namespace {

void put_u8(std::uint8_t** out, std::uint8_t v) {
    *(*out)++ = v;
}

void put_le(std::uint8_t** out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) put_u8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint8_t get_u8(const std::uint8_t** in) {
    return *(*in)++;
}

std::uint64_t get_le(const std::uint8_t** in, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(get_u8(in)) << (8 * i);
    return v;
}

}  // namespace

void encode_chunk(const Chunk* chunk, ChunkImage* image) {
    std::uint8_t* out = image->data();
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.x), 8);
    put_le(&out, static_cast<std::uint64_t>(chunk->pos.y), 8);
    for (const auto& column : chunk->tiles) {
        for (const Tile& tile : column) {
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.x), 8);
            put_le(&out, static_cast<std::uint64_t>(tile.atlas_pos.y), 8);
            put_u8(&out, tile.color.r);
            put_u8(&out, tile.color.g);
            put_u8(&out, tile.color.b);
            put_u8(&out, tile.color.a);
            put_u8(&out, tile.type);
            put_u8(&out, tile.interactable);
            put_u8(&out, tile.is_tree);
        }
    }
    put_le(&out, static_cast<std::uint32_t>(chunk->biome_id), 4);
}

void decode_chunk(const ChunkImage& image, Chunk* chunk) {
    const std::uint8_t* in = image.data();
    chunk->pos.x = static_cast<std::int64_t>(get_le(&in, 8));
    chunk->pos.y = static_cast<std::int64_t>(get_le(&in, 8));
    for (auto& column : chunk->tiles) {
        for (Tile& tile : column) {
            tile.atlas_pos.x = static_cast<std::int64_t>(get_le(&in, 8));
            tile.atlas_pos.y = static_cast<std::int64_t>(get_le(&in, 8));
            tile.color.r = get_u8(&in);
            tile.color.g = get_u8(&in);
            tile.color.b = get_u8(&in);
            tile.color.a = get_u8(&in);
            tile.type = static_cast<TileType>(get_u8(&in));
            tile.interactable = get_u8(&in);
            tile.is_tree = get_u8(&in);
        }
    }
    chunk->biome_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(&in, 4)));
}

// ---------------------------------------------------------------------------
// Names

std::string chunks_dir_path(const std::string& data_path) {
    return format("%v/%v", data_path, "chunks");
}

std::string chunk_file_path(const World* world, std::int64_t x, std::int64_t y) {
    return format("%v/%v_%v.chunk", chunks_dir_path(world->data_path), x, y);
}

namespace {

constexpr const char* CHUNK_SUFFIX = ".chunk";
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr const char* KEPT_SUFFIXES[] = {".short", ".long", ".damaged"};  // by KeptAside
// Tries at another name when something the game cannot remove (a directory)
// blocks the usual one.
constexpr int NAME_TRIES = 16;
// Reads at once of a file that failed for a reason that may pass.
constexpr int READ_TRIES = 3;
// Tries to lock a world directory that keeps being swapped for another.
constexpr int LOCK_TRIES = 16;

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A decimal as the formatter prints it: an optional minus, no leading zero,
// within 64 bits.
bool parse_coordinate(const std::string& text, std::int64_t* v) {
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    if (!all_digits(digits) || (digits.size() > 1 && digits[0] == '0') || (negative && digits == "0")) return false;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    *v = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

// "<x>_<y>.chunk" followed by a suffix the caller has taken off.
bool parse_chunk_stem(const std::string& stem, Vec2i* pos) {
    if (!ends_with(stem, CHUNK_SUFFIX)) return false;
    std::string coordinates = stem.substr(0, stem.size() - std::strlen(CHUNK_SUFFIX));
    std::size_t split = coordinates.find('_', 1);
    if (split == std::string::npos) return false;
    return parse_coordinate(coordinates.substr(0, split), &pos->x) &&
           parse_coordinate(coordinates.substr(split + 1), &pos->y);
}

// Takes off ".<n>" where one ends the text.
std::string without_number(const std::string& text) {
    std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || !all_digits(text.substr(dot + 1))) return text;
    return text.substr(0, dot);
}

}  // namespace

bool parse_chunk_file_name(const std::string& name, Vec2i* pos) {
    Vec2i parsed;
    if (!parse_chunk_stem(name, &parsed)) return false;
    *pos = parsed;
    return true;
}

bool is_temporary_name(const std::string& name) {
    if (name.size() < 2 || name[0] != '.' || !ends_with(name, TEMP_SUFFIX)) return false;
    std::string stem = without_number(name.substr(1, name.size() - 1 - std::strlen(TEMP_SUFFIX)));
    Vec2i pos;
    return parse_chunk_stem(stem, &pos);
}

bool is_kept_aside_name(const std::string& name) {
    std::string stem = without_number(name);
    for (const char* suffix : KEPT_SUFFIXES) {
        Vec2i pos;
        if (ends_with(stem, suffix) && parse_chunk_stem(stem.substr(0, stem.size() - std::strlen(suffix)), &pos)) {
            return true;
        }
    }
    return false;
}

namespace {

std::string numbered(const std::string& base, int n, const char* end) {
    return n == 0 ? base + end : format("%v.%v%v", base, n, end);
}

// ".<name>.tmp" beside the file, or ".<name>.<n>.tmp".
std::string temp_path(const std::string& path, int n) {
    std::size_t slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return numbered(path.substr(0, start) + "." + path.substr(start), n, TEMP_SUFFIX);
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

namespace {

// Whether trying again could read the file: not where it is not a regular
// file (error 0), may not be read, or is a device that is not there.
bool read_error_lasts(int error) {
    return error == 0 || error == EACCES || error == EPERM || error == ENXIO || error == ENODEV;
}

ChunkFileRead failed_read(int error, std::size_t size) {
    if (error == ENOTDIR) return {CHUNK_NO_DIRECTORY, size, error};
    return {read_error_lasts(error) ? CHUNK_UNREADABLE : CHUNK_READ_FAILED, size, error};
}

}  // namespace

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ChunkFileRead{CHUNK_MISSING, 0, ENOENT} : failed_read(errno, 0);
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return failed_read(error, 0);
    }
    ChunkFileRead result{CHUNK_WHOLE, static_cast<std::size_t>(info.st_size), 0};
    std::size_t count = 0;
    while (count < CHUNK_FILE_SIZE) {
        ssize_t n = read(fd, image->data() + count, CHUNK_FILE_SIZE - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = failed_read(errno, result.size);
        if (n == 0) result = {CHUNK_SHORT, count, 0};
        if (n <= 0) break;
        count += static_cast<std::size_t>(n);
    }
    close(fd);
    return result;
}

std::string describe_read_error(int error) {
    return error == 0 ? "not a regular file" : std::strerror(error);
}

namespace {

// Where the file may read on another try, it is tried a few times at once.
ChunkFileRead read_trying_again(const std::string& path, ChunkImage* image) {
    ChunkFileRead read = read_chunk_file(path, image);
    for (int tries = 1; read.status == CHUNK_READ_FAILED && tries < READ_TRIES; ++tries) {
        read = read_chunk_file(path, image);
    }
    return read;
}

// The next name of the kind, beside any copy kept before, made by the call
// (a move or a link); false with errno when none could be.
template <typename Make>
bool make_kept_name(const std::string& path, KeptAside why, std::string* kept, Make make) {
    const char* suffix = KEPT_SUFFIXES[why];
    for (int n = 0; n < NAME_TRIES; ++n) {
        *kept = n == 0 ? path + suffix : format("%v%v.%v", path, suffix, n);
        if (make(kept->c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Made afresh and exclusively, never through a link or into a FIFO: a stale
// temporary of any kind is removed first, and one that cannot be (a
// directory) is passed over for another name.
int create_temporary(const std::string& path, std::string* temp) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *temp = temp_path(path, n);
        unlink(temp->c_str());
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// fsync and close, as one result; errno tells the first failure.
bool sync_and_close(int fd) {
    bool synced = fsync(fd) == 0;
    int error = errno;
    bool closed = close(fd) == 0;
    if (!synced) errno = error;
    return synced && closed;
}

// The image in a temporary beside the file, flushed to disk; false with
// errno, and no temporary left, when it could not be.
bool write_flushed_temporary(const std::string& path, const ChunkImage& image, std::string* temp) {
    int fd = create_temporary(path, temp);
    if (fd < 0) return false;
    bool written = write_all(fd, image.data(), image.size());
    if (!written) {
        int error = errno;
        close(fd);
        errno = error;
    }
    if (written && sync_and_close(fd)) return true;
    int error = errno;
    unlink(temp->c_str());
    errno = error;
    return false;
}

}  // namespace

bool sync_directory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && sync_and_close(fd);
}

bool keep_aside(const std::string& path, KeptAside why, std::string* kept) {
    return make_kept_name(path, why, kept, [&](const char* name) {
        return renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name, RENAME_NOREPLACE);
    });
}

// Every step leaves the name holding the old file or the new one: the new
// content is on disk before it takes the name, and the old file keeps a name
// of its own before it loses this one.
bool replace_keeping_original(const std::string& path, const ChunkImage& image, KeptAside why,
                              std::string* kept) {
    std::string temp;
    if (!write_flushed_temporary(path, image, &temp)) return false;
    bool linked = make_kept_name(path, why, kept, [&](const char* name) { return link(path.c_str(), name); });
    if (linked && rename(temp.c_str(), path.c_str()) == 0) return sync_directory(directory_of(path));
    int error = errno;
    if (linked) unlink(kept->c_str());
    unlink(temp.c_str());
    errno = error;
    return false;
}

// ---------------------------------------------------------------------------
// Flushing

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

bool chunk_is_cached(const World* world, Vec2i pos) {
    return world->chunks.find(pos) != world->chunks.end();
}

bool flush_under_way(const ChunkFiles* files, Vec2i pos) {
    for (const Flush& flush : files->flushes) {
        if (flush.in_use && flush.pos == pos) return true;
    }
    return false;
}

bool any_flush_under_way(const ChunkFiles* files) {
    for (const Flush& flush : files->flushes) {
        if (flush.in_use) return true;
    }
    return false;
}

Flush* free_flush(ChunkFiles* files) {
    for (Flush& flush : files->flushes) {
        if (!flush.in_use) return &flush;
    }
    return nullptr;
}

// The chunk's content on disk is in doubt: it stays unsaved until a save
// succeeds, and is warned of once in the meantime.
void save_failed(World* world, Vec2i pos, const char* warning) {
    world->files.unsaved.insert(pos);
    if (world->files.warned.insert(pos).second) print_warning(warning);
}

// No chunk file can be read or written while this lasts; one line says so,
// rather than one for every chunk.
void warn_no_directory(World* world) {
    if (world->files.no_directory_warned) return;
    world->files.no_directory_warned = true;
    print_warning(format("%v is not a directory: the chunks are played as generated and none can be saved",
                         chunks_dir_path(world->data_path)));
}

void no_directory(World* world, Vec2i pos) {
    world->files.unsaved.insert(pos);
    warn_no_directory(world);
}

// A run of failures ends only once the chunk is safe, flush included.
void end_failures_if_saved(World* world, Vec2i pos) {
    if (chunk_is_saved(world, pos)) world->files.warned.erase(pos);
}

void flush_failed(World* world, Vec2i pos, int error) {
    const char* warning = format("cannot flush %v to disk: %v", chunk_file_path(world, pos.x, pos.y),
                                 std::strerror(error));
    if (chunk_is_cached(world, pos)) {
        save_failed(world, pos, warning);
    } else {
        print_warning(warning);
    }
}

bool aio_ready(ChunkFiles* files) {
    if (files->aio_context == 0 && !files->aio_unavailable) {
        aio_context_t context = 0;
        files->aio_unavailable = io_setup(MAX_FLUSHES, &context) != 0;
        files->aio_context = context;
    }
    return !files->aio_unavailable;
}

iocb fsync_request(const ChunkFiles* files, const Flush* flush) {
    iocb request{};
    request.aio_data = static_cast<std::uint64_t>(flush - files->flushes.data());
    request.aio_lio_opcode = IOCB_CMD_FSYNC;
    request.aio_fildes = static_cast<std::uint32_t>(flush->fd);
    return request;
}

int open_directory(const World* world) {
    return open(chunks_dir_path(world->data_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Here and now, where the kernel cannot take the flushes.
void flush_now(World* world, Vec2i pos, const int* fds, int count) {
    int error = 0;
    for (int i = 0; i < count; ++i) {
        if (!sync_and_close(fds[i]) && error == 0) error = errno;
    }
    if (error != 0) flush_failed(world, pos, error);
}

// The flushes go to the kernel in one call, so that one journal commit
// serves them all. One after the other, a second commit would hold up the
// file work of the frames that follow it. Returns how many the kernel took;
// the first of them renames its temporary once done, when one is given.
int submit_flushes(World* world, Vec2i pos, const int* fds, int count, const std::string& rename_from) {
    ChunkFiles* files = &world->files;
    Flush* taken[2] = {};
    iocb requests[2];
    iocb* list[2];
    int ready = 0;
    while (ready < count && aio_ready(files) && (taken[ready] = free_flush(files))) {
        *taken[ready] = Flush{true, fds[ready], pos, ready == 0 ? rename_from : std::string()};
        requests[ready] = fsync_request(files, taken[ready]);
        list[ready] = &requests[ready];
        ++ready;
    }
    long submitted = ready > 0 ? io_submit(files->aio_context, ready, list) : 0;
    if (submitted < 0) submitted = 0;
    for (int i = static_cast<int>(submitted); i < ready; ++i) *taken[i] = Flush{};
    return static_cast<int>(submitted);
}

// The new file (file, or -1 where it was flushed before its rename) and the
// directory entry the rename gave it.
void start_flush(World* world, Vec2i pos, int file) {
    int dir = open_directory(world);
    if (dir < 0) {
        int error = errno;
        if (file >= 0) close(file);
        flush_failed(world, pos, error);
        return;
    }
    int fds[2] = {dir, file};
    int count = file >= 0 ? 2 : 1;
    int submitted = submit_flushes(world, pos, fds, count, "");
    flush_now(world, pos, fds + submitted, count - submitted);
}

// The rename of a temporary whose flush is done; a failure is the save's.
void rename_flushed(World* world, Vec2i pos, const std::string& temp) {
    std::string path = chunk_file_path(world, pos.x, pos.y);
    if (rename(temp.c_str(), path.c_str()) == 0) return;
    int error = errno;
    unlink(temp.c_str());
    if (chunk_is_cached(world, pos)) {
        save_failed(world, pos, format("cannot save %v: %v", path, std::strerror(error)));
    }
}

// A temporary flushed by the kernel and renamed over the chunk file only
// then, so that no name ever reaches the disk before its data. Where the
// kernel does not take it, both happen here and now.
void flush_then_rename(World* world, Vec2i pos, int fd, const std::string& temp) {
    if (submit_flushes(world, pos, &fd, 1, temp) == 1) return;
    if (sync_and_close(fd)) {
        rename_flushed(world, pos, temp);
        return;
    }
    int error = errno;
    unlink(temp.c_str());
    flush_failed(world, pos, error);
}

void finish_flush(World* world, Flush* flush, long result) {
    Vec2i pos = flush->pos;
    std::string rename_from = std::move(flush->rename_from);
    bool closed = close(flush->fd) == 0;
    int error = result < 0 ? static_cast<int>(-result) : errno;
    *flush = Flush{};
    bool flushed = result >= 0 && closed;
    if (!rename_from.empty()) {
        if (flushed) rename_flushed(world, pos, rename_from);
        if (!flushed) unlink(rename_from.c_str());
    }
    if (!flushed) {
        flush_failed(world, pos, error);
    } else {
        end_failures_if_saved(world, pos);
    }
}

void take_events(World* world, long least, timespec* timeout) {
    io_event events[MAX_FLUSHES];
    long count = io_getevents(world->files.aio_context, least, MAX_FLUSHES, events, timeout);
    for (long i = 0; i < count; ++i) {
        finish_flush(world, &world->files.flushes[events[i].data], static_cast<long>(events[i].res));
    }
}

// A temporary of the chunk still waiting for its flush is renamed before the
// chunk is saved again, which would otherwise replace it under its feet.
void finish_waiting_rename(World* world, Vec2i pos) {
    auto waiting = [&] {
        for (const Flush& flush : world->files.flushes) {
            if (flush.in_use && flush.pos == pos && !flush.rename_from.empty()) return true;
        }
        return false;
    };
    while (waiting()) take_events(world, 1, nullptr);
}

}  // namespace

void reap_flushes(World* world) {
    if (!any_flush_under_way(&world->files)) return;
    timespec now{0, 0};
    take_events(world, 0, &now);
}

void wait_for_flushes(World* world, double seconds) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (any_flush_under_way(&world->files)) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        take_events(world, 1, &timeout);
    }
}

bool chunk_is_saved(const World* world, Vec2i pos) {
    return world->files.unsaved.count(pos) == 0 && !flush_under_way(&world->files, pos);
}

bool chunk_file_blocked(const World* world, Vec2i pos) {
    return world->files.unreadable.count(pos) > 0 || world->files.not_read_yet.count(pos) > 0;
}

bool chunk_file_holds(World* world, const Chunk* chunk) {
    ChunkImage image;
    ChunkImage current;
    encode_chunk(chunk, &image);
    ChunkFileRead read = read_chunk_file(chunk_file_path(world, chunk->pos.x, chunk->pos.y), &current);
    return read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image;
}

// ---------------------------------------------------------------------------
// The order of a replace

namespace {

// The file system's own options, from the mount table line of the device
// the directory is on: the text after " - " names the type, the source and
// the options.
bool mount_options(const std::string& dir, std::string* type, std::string* options) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return false;
    std::string device = format("%v:%v", major(info.st_dev), minor(info.st_dev));
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        std::size_t rest = line.find(" - ");
        if (numbers != device || rest == std::string::npos) continue;
        std::istringstream tail(line.substr(rest + 3));
        std::string source;
        tail >> *type >> source >> *options;
        return true;
    }
    return false;
}

bool has_option(const std::string& options, const std::string& option) {
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

}  // namespace

// ext4 writes a file's data before a rename of it over another file commits
// (auto_da_alloc), unless mounted without it or with data=writeback; tmpfs
// and ramfs keep nothing across a power cut. Everywhere else, and wherever
// the mount cannot be told, the temporary is flushed first.
RenameOrder rename_order_for(const std::string& dir) {
    struct statfs fs;
    if (statfs(dir.c_str(), &fs) != 0) return FLUSH_THEN_RENAME;
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) return RENAME_THEN_FLUSH;
    std::string type, options;
    if (fs.f_type != EXT4_SUPER_MAGIC || !mount_options(dir, &type, &options) || type != "ext4") {
        return FLUSH_THEN_RENAME;
    }
    bool safe = !has_option(options, "noauto_da_alloc") && !has_option(options, "data=writeback");
    return safe ? RENAME_THEN_FLUSH : FLUSH_THEN_RENAME;
}

// ---------------------------------------------------------------------------
// Saving

namespace {

RenameOrder rename_order(World* world) {
    if (world->files.rename_order == ORDER_NOT_CHOSEN) {
        world->files.rename_order = rename_order_for(chunks_dir_path(world->data_path));
    }
    return world->files.rename_order;
}

// The image in a new temporary beside the file, still open; false with
// errno, and no temporary left, when it could not be written.
bool write_temporary(const std::string& path, const ChunkImage& image, std::string* temp, int* fd) {
    *fd = create_temporary(path, temp);
    if (*fd < 0) return false;
    if (write_all(*fd, image.data(), image.size())) return true;
    int error = errno;
    close(*fd);
    unlink(temp->c_str());
    errno = error;
    return false;
}

bool rename_temporary(const std::string& temp, const std::string& path) {
    if (rename(temp.c_str(), path.c_str()) == 0) return true;
    int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
}

// The new content goes to a temporary beside the file and is renamed over
// it, so a stop at any instant leaves the old or the new file whole. Where
// a rename cannot reach the disk before the data it names, the file and then
// its name are flushed; elsewhere both at once, after the rename. A save that
// need not be flushed there (a chunk fresh from generation, which a stop
// loses nothing of) is still flushed before its rename, by the kernel, and
// renamed when that is done. False with errno.
bool replace_file(World* world, Vec2i pos, const std::string& path, const ChunkImage& image, bool flush) {
    std::string temp;
    if (rename_order(world) == RENAME_THEN_FLUSH) {
        int fd = -1;
        if (!write_temporary(path, image, &temp, &fd)) return false;
        if (!flush && close(fd) != 0) {
            int error = errno;
            unlink(temp.c_str());
            errno = error;
            return false;
        }
        if (!rename_temporary(temp, path)) {
            if (flush) close(fd);
            return false;
        }
        if (flush) start_flush(world, pos, fd);
        return true;
    }
    if (!flush) {
        int fd = -1;
        if (!write_temporary(path, image, &temp, &fd)) return false;
        flush_then_rename(world, pos, fd, temp);
        return true;
    }
    if (!write_flushed_temporary(path, image, &temp) || !rename_temporary(temp, path)) return false;
    start_flush(world, pos, -1);
    return true;
}

void save_refused(World* world, Vec2i pos, const std::string& path, const char* why) {
    save_failed(world, pos, format("cannot save %v: %v, so it is left as it is", path, why));
}

// A file that is not a chunk's length, put in place while the game plays,
// is kept aside as it would be at start, never written over.
bool keep_odd_file_aside(World* world, Vec2i pos, const std::string& path, const ChunkFileRead& read) {
    bool is_short = read.status == CHUNK_SHORT;
    if (!is_short && !(read.status == CHUNK_WHOLE && read.size > CHUNK_FILE_SIZE)) return true;
    std::string kept;
    if (!keep_aside(path, is_short ? KEPT_SHORT : KEPT_LONG, &kept)) {
        save_failed(world, pos, format("cannot save %v: %v bytes there could not be kept aside: %v", path,
                                       read.size, std::strerror(errno)));
        return false;
    }
    print_warning(format("%v had %v bytes, not %v; kept as %v", path, read.size, CHUNK_FILE_SIZE, kept));
    return true;
}

void save(const Chunk* chunk, World* world, bool durably) {
    Vec2i pos = chunk->pos;
    ChunkFiles* files = &world->files;
    std::string path = chunk_file_path(world, pos.x, pos.y);
    if (files->unreadable.count(pos)) return save_refused(world, pos, path, "the file there could not be read");
    if (files->not_read_yet.count(pos)) {
        return save_refused(world, pos, path, "the file there could not be read yet");
    }
    finish_waiting_rename(world, pos);
    ChunkImage image;
    encode_chunk(chunk, &image);
    ChunkImage current;
    ChunkFileRead read = read_chunk_file(path, &current);
    switch (read.status) {
        case CHUNK_UNREADABLE:
            files->unreadable.insert(pos);
            return save_refused(world, pos, path, describe_read_error(read.error).c_str());
        case CHUNK_READ_FAILED:
            // Only this save fails: the next chance reads the file again.
            return save_failed(world, pos, format("cannot save %v now: reading it failed: %v", path,
                                                  describe_read_error(read.error)));
        case CHUNK_NO_DIRECTORY: return no_directory(world, pos);
        default: break;
    }
    // A file that already holds the chunk is left alone: rewriting it would
    // cost the frame and change nothing. After a failure it is in doubt.
    bool in_doubt = files->unsaved.count(pos) > 0;
    if (!in_doubt && read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image) return;
    if (!keep_odd_file_aside(world, pos, path, read)) return;
    // Cleared first: a flush that fails at once marks the chunk unsaved again.
    files->unsaved.erase(pos);
    if (!replace_file(world, pos, path, image, durably || in_doubt)) {
        if (errno == ENOTDIR) return no_directory(world, pos);
        return save_failed(world, pos, format("cannot save %v: %v", path, std::strerror(errno)));
    }
    files->no_directory_warned = false;
}

}  // namespace

bool save_chunk(const Chunk* chunk, World* world) {
    save(chunk, world, false);
    end_failures_if_saved(world, chunk->pos);
    return chunk_is_saved(world, chunk->pos);
}

bool save_chunk_durably(const Chunk* chunk, World* world) {
    save(chunk, world, true);
    end_failures_if_saved(world, chunk->pos);
    return chunk_is_saved(world, chunk->pos);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// The chunk a whole file holds. A file copied under another name: the name
// wins, so the chunk is saved back where it was found and the streaming
// window stays centred on the position it asked for.
Chunk decode_file(const std::string& path, const ChunkImage& image, Vec2i pos) {
    Chunk chunk;
    decode_chunk(image, &chunk);
    if (chunk.pos != pos) {
        print_warning(format("%v holds the chunk %v; loaded as %v", path, chunk.pos, pos));
        chunk.pos = pos;
    }
    return chunk;
}

// Once for each chunk, however often it is loaded again in the meantime.
void warn_unread(std::unordered_set<Vec2i, Vec2iHash>* marked, Vec2i pos, const std::string& path,
                 const ChunkFileRead& read, const char* until) {
    if (marked->insert(pos).second) {
        print_warning(format("cannot read %v: %v; playing the chunk as generated and leaving the file as it is%v",
                             path, describe_read_error(read.error), until));
    }
}

}  // namespace

Chunk load_chunk(std::int64_t x, std::int64_t y, World* world) {
    Vec2i pos{x, y};
    ChunkFiles* files = &world->files;
    std::string path = chunk_file_path(world, x, y);
    ChunkImage image;
    ChunkFileRead read = read_trying_again(path, &image);
    if (read.status == CHUNK_WHOLE) {
        files->unreadable.erase(pos);
        files->not_read_yet.erase(pos);
        end_failures_if_saved(world, pos);
        return decode_file(path, image, pos);
    }
    Chunk chunk = generate_chunk(x, y, world->seed);
    if (read.status == CHUNK_SHORT) {
        // Not ours to throw away: the bytes are kept under a name that is no
        // chunk file's, then the chunk is made as if there were no file.
        std::string kept;
        if (keep_aside(path, KEPT_SHORT, &kept)) {
            print_warning(format("%v has only %v of %v bytes; kept as %v and generated afresh", path, read.size,
                                 CHUNK_FILE_SIZE, kept));
        } else {
            read = failed_read(errno, read.size);
        }
    }
    switch (read.status) {
        // What the file holds may be the player's work.
        case CHUNK_UNREADABLE: warn_unread(&files->unreadable, pos, path, read, ""); return chunk;
        case CHUNK_READ_FAILED:
            warn_unread(&files->not_read_yet, pos, path, read, " until it can be read");
            return chunk;
        case CHUNK_NO_DIRECTORY: warn_no_directory(world); return chunk;
        default: break;
    }
    save_chunk(&chunk, world);
    return chunk;
}

bool read_chunk_again(World* world, Vec2i pos, Chunk* chunk) {
    std::string path = chunk_file_path(world, pos.x, pos.y);
    ChunkImage image;
    ChunkFileRead read = read_chunk_file(path, &image);
    if (read.status == CHUNK_READ_FAILED) return false;
    // The file has gone, or turned out unreadable for good, or short: it no
    // longer stands in the way of a save, which looks at it afresh.
    world->files.not_read_yet.erase(pos);
    if (read.status != CHUNK_WHOLE) return false;
    *chunk = decode_file(path, image, pos);
    return true;
}

// ---------------------------------------------------------------------------
// The lock

namespace {

bool same_file(const std::string& path, int fd) {
    struct stat named, opened;
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

}  // namespace

LockResult lock_world(World* world) {
    const char* path = world->data_path.c_str();
    for (int tries = 0; tries < LOCK_TRIES; ++tries) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return NOT_LOCKED;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            close(fd);
            errno = error;
            return error == EWOULDBLOCK ? IN_USE : NOT_LOCKED;
        }
        // Swapped for another directory between the open and the lock: the
        // lock held is on one no other game will look at.
        if (same_file(path, fd)) {
            world->files.lock_fd = fd;
            return LOCKED;
        }
        close(fd);
    }
    errno = EAGAIN;
    return NOT_LOCKED;
}

void close_chunk_files(World* world) {
    ChunkFiles* files = &world->files;
    if (files->lock_fd >= 0) close(files->lock_fd);
    files->lock_fd = -1;
    // Destroying the context would wait for the flushes still under way.
    if (files->aio_context != 0 && !any_flush_under_way(files)) {
        syscall(SYS_io_destroy, files->aio_context);
        files->aio_context = 0;
    }
}

}  // namespace game
