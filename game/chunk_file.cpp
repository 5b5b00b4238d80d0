#include "chunk_file.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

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
constexpr const char* KEPT_SUFFIXES[] = {".short", ".damaged"};  // by KeptAside
constexpr const char* LOCK_NAME = "world.lock";
// Tries at another name when something the game cannot remove (a directory)
// blocks the usual one.
constexpr int NAME_TRIES = 16;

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

std::string temp_path(const World* world, Vec2i pos, int n) {
    return numbered(format("%v/.%v_%v.chunk", chunks_dir_path(world->data_path), pos.x, pos.y), n, TEMP_SUFFIX);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

ChunkFileRead read_chunk_file(const std::string& path, ChunkImage* image) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {errno == ENOENT ? CHUNK_MISSING : CHUNK_UNREADABLE, 0, errno};
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {CHUNK_UNREADABLE, 0, error};
    }
    ChunkFileRead result{CHUNK_WHOLE, static_cast<std::size_t>(info.st_size), 0};
    std::size_t count = 0;
    while (count < CHUNK_FILE_SIZE) {
        ssize_t n = read(fd, image->data() + count, CHUNK_FILE_SIZE - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = {CHUNK_UNREADABLE, result.size, errno};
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

bool keep_aside(const std::string& path, KeptAside why, std::string* kept) {
    const char* suffix = KEPT_SUFFIXES[why];
    for (int n = 0; n < NAME_TRIES; ++n) {
        *kept = n == 0 ? path + suffix : format("%v%v.%v", path, suffix, n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept->c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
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

// fsync and close, as one result; errno tells the first failure.
bool sync_and_close(int fd) {
    bool synced = fsync(fd) == 0;
    int error = errno;
    bool closed = close(fd) == 0;
    if (!synced) errno = error;
    return synced && closed;
}

// Here and now, where the kernel cannot take the flushes.
void flush_now(World* world, Vec2i pos, int file, int dir) {
    bool file_flushed = sync_and_close(file);
    int error = errno;
    bool dir_flushed = sync_and_close(dir);
    if (file_flushed && !dir_flushed) error = errno;
    if (!file_flushed || !dir_flushed) flush_failed(world, pos, error);
}

// Both flushes go to the kernel in one call, so that one journal commit
// serves both. One after the other, the second commit would hold up the
// file work of the frames that follow it.
bool submit_flushes(World* world, Vec2i pos, int file, int dir) {
    ChunkFiles* files = &world->files;
    Flush* first = aio_ready(files) ? free_flush(files) : nullptr;
    if (!first) return false;
    *first = Flush{true, file, pos};
    Flush* second = free_flush(files);
    if (second) {
        *second = Flush{true, dir, pos};
        iocb requests[2] = {fsync_request(files, first), fsync_request(files, second)};
        iocb* list[2] = {&requests[0], &requests[1]};
        long submitted = io_submit(files->aio_context, 2, list);
        if (submitted == 2) return true;
        *second = Flush{};
        if (submitted == 1) {
            // The file's flush is the kernel's; the directory's is made here.
            if (!sync_and_close(dir)) flush_failed(world, pos, errno);
            return true;
        }
    }
    *first = Flush{};
    return false;
}

void start_flush(World* world, Vec2i pos, int fd) {
    int dir = open_directory(world);
    if (dir < 0) {
        int error = errno;
        close(fd);
        flush_failed(world, pos, error);
        return;
    }
    if (!submit_flushes(world, pos, fd, dir)) flush_now(world, pos, fd, dir);
}

void finish_flush(World* world, Flush* flush, long result) {
    Vec2i pos = flush->pos;
    bool closed = close(flush->fd) == 0;
    int error = result < 0 ? static_cast<int>(-result) : errno;
    *flush = Flush{};
    if (result < 0 || !closed) {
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

// ---------------------------------------------------------------------------
// Saving

namespace {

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
int create_temporary(const World* world, Vec2i pos, std::string* path) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *path = temp_path(world, pos, n);
        unlink(path->c_str());
        int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The new content goes to a temporary beside the file and is renamed over
// it, so a stop at any instant leaves the old or the new file whole. Returns
// the new file still open when it is to be flushed.
bool replace_file(World* world, Vec2i pos, const std::string& path, const ChunkImage& image, int* flush_fd) {
    std::string temp;
    int fd = create_temporary(world, pos, &temp);
    if (fd < 0) return false;
    bool written = write_all(fd, image.data(), image.size());
    int error = errno;
    if (written && !flush_fd) {
        written = close(fd) == 0;
        error = errno;
        fd = -1;
    }
    if (written && rename(temp.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    if (flush_fd) *flush_fd = fd;
    return true;
}

void save(const Chunk* chunk, World* world, bool durably) {
    Vec2i pos = chunk->pos;
    ChunkFiles* files = &world->files;
    std::string path = chunk_file_path(world, pos.x, pos.y);
    if (files->unreadable.count(pos)) {
        save_failed(world, pos, format("cannot save %v: the file there could not be read, so it is left as it is", path));
        return;
    }
    ChunkImage image;
    encode_chunk(chunk, &image);
    ChunkImage current;
    ChunkFileRead read = read_chunk_file(path, &current);
    if (read.status == CHUNK_UNREADABLE) {
        files->unreadable.insert(pos);
        save_failed(world, pos, format("cannot save %v: %v, so it is left as it is", path,
                                       describe_read_error(read.error)));
        return;
    }
    // A file that already holds the chunk is left alone: rewriting it would
    // cost the frame and change nothing. After a failure it is in doubt.
    bool in_doubt = files->unsaved.count(pos) > 0;
    if (!in_doubt && read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image) return;
    int fd = -1;
    if (!replace_file(world, pos, path, image, durably || in_doubt ? &fd : nullptr)) {
        save_failed(world, pos, format("cannot save %v: %v", path, std::strerror(errno)));
        return;
    }
    files->unsaved.erase(pos);
    if (fd >= 0) start_flush(world, pos, fd);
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

Chunk load_chunk(std::int64_t x, std::int64_t y, World* world) {
    Vec2i pos{x, y};
    std::string path = chunk_file_path(world, x, y);
    ChunkImage image;
    ChunkFileRead read = read_chunk_file(path, &image);
    if (read.status == CHUNK_WHOLE) {
        world->files.unreadable.erase(pos);
        Chunk chunk;
        decode_chunk(image, &chunk);
        // A file copied under another name: the name wins, so the chunk is
        // saved back where it was found and the streaming window stays
        // centred on the position it asked for.
        if (chunk.pos != pos) {
            print_warning(format("%v holds the chunk %v; loaded as %v", path, chunk.pos, pos));
            chunk.pos = pos;
        }
        return chunk;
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
            read = {CHUNK_UNREADABLE, read.size, errno};
        }
    }
    if (read.status == CHUNK_UNREADABLE) {
        // What the file holds may be the player's work: the chunk is played
        // as generated and the file left as it is.
        if (world->files.unreadable.insert(pos).second) {
            print_warning(format("cannot read %v: %v; playing the chunk as generated and leaving the file as it is",
                                 path, describe_read_error(read.error)));
        }
        return chunk;
    }
    save_chunk(&chunk, world);
    return chunk;
}

// ---------------------------------------------------------------------------
// The lock

LockResult lock_world(World* world) {
    std::string path = format("%v/%v", world->data_path, LOCK_NAME);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        world->files.lock_fd = fd;
        return LOCKED;
    }
    int error = errno;
    if (fd >= 0) close(fd);
    if (error == EWOULDBLOCK) return IN_USE;
    print_warning(format("cannot lock %v: %v; another game could open this world at the same time", path,
                         std::strerror(error)));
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
