#include "chunk_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "config.h"
#include "format.h"

namespace game {

namespace {

std::string path_of(const ChunkFiles* files, Vec2i pos) {
    return chunk_file_path(files->dir, pos);
}

// ---------------------------------------------------------------------------
// Failures and their warnings

// The chunk's content on disk is in doubt: it stays unsaved until a save
// succeeds, and is warned of once in the meantime.
void save_failed(ChunkFiles* files, Vec2i pos, const std::string& warning) {
    files->unsaved.insert(pos);
    if (files->warned.insert(pos).second) print_warning(warning.c_str());
}

// No chunk file can be read or written while this lasts; one line says so,
// rather than one for every chunk.
void warn_no_directory(ChunkFiles* files) {
    if (files->no_directory_warned) return;
    files->no_directory_warned = true;
    print_warning(
        (files->dir + " is not a directory: the chunks are played as generated and none can be saved").c_str());
}

void no_directory(ChunkFiles* files, Vec2i pos) {
    files->unsaved.insert(pos);
    warn_no_directory(files);
}

// A run of failures ends only once the chunk is safe, flush included.
void end_failures_if_saved(ChunkFiles* files, Vec2i pos) {
    if (chunk_file_saved(files, pos)) files->warned.erase(pos);
}

void flush_failed(ChunkFiles* files, Vec2i pos, int error) {
    save_failed(files, pos, "cannot flush " + path_of(files, pos) + " to disk: " + std::strerror(error));
}

// ---------------------------------------------------------------------------
// Flushes

// Here and now, where the kernel cannot take the flushes.
void flush_now(ChunkFiles* files, Vec2i pos, const int* fds, int count) {
    int error = 0;
    for (int i = 0; i < count; ++i) {
        if (!sync_and_close(fds[i]) && error == 0) error = errno;
    }
    if (error != 0) flush_failed(files, pos, error);
}

// The new file (file, or -1 where it was flushed before its rename) and the
// directory entry the rename gave it.
void start_flush(ChunkFiles* files, Vec2i pos, int file) {
    int dir = open(files->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        int error = errno;
        if (file >= 0) close(file);
        flush_failed(files, pos, error);
        return;
    }
    int fds[2] = {dir, file};
    int count = file >= 0 ? 2 : 1;
    int taken = submit_flushes(&files->flushes, pos, fds, count, "");
    flush_now(files, pos, fds + taken, count - taken);
}

// The rename of a temporary whose flush is done; a failure is the save's.
void rename_flushed(ChunkFiles* files, Vec2i pos, const std::string& temp) {
    std::string path = path_of(files, pos);
    if (!rename_temporary(temp, path)) save_failed(files, pos, "cannot save " + path + ": " + std::strerror(errno));
}

// A temporary flushed by the kernel and renamed over the chunk file only
// then, so that no name ever reaches the disk before its data. Where the
// kernel does not take it, both happen here and now.
void flush_then_rename(ChunkFiles* files, Vec2i pos, int fd, const std::string& temp) {
    if (submit_flushes(&files->flushes, pos, &fd, 1, temp) == 1) return;
    if (sync_and_close(fd)) return rename_flushed(files, pos, temp);
    int error = errno;
    unlink(temp.c_str());
    flush_failed(files, pos, error);
}

void flush_done(ChunkFiles* files, const FlushDone& done) {
    if (!done.rename_from.empty() && done.error == 0) rename_flushed(files, done.pos, done.rename_from);
    if (!done.rename_from.empty() && done.error != 0) unlink(done.rename_from.c_str());
    if (done.error != 0) {
        flush_failed(files, done.pos, done.error);
    } else {
        end_failures_if_saved(files, done.pos);
    }
}

void take_flushes(ChunkFiles* files, long least, const double* timeout_seconds) {
    FlushDone done[MAX_FLUSHES];
    int count = take_finished_flushes(&files->flushes, least, timeout_seconds, done);
    for (int i = 0; i < count; ++i) flush_done(files, done[i]);
}

// A temporary of the chunk still waiting for its flush is renamed before the
// chunk is saved again, which would otherwise replace it under its feet.
void finish_waiting_rename(ChunkFiles* files, Vec2i pos) {
    while (rename_waits_for_flush(&files->flushes, pos)) take_flushes(files, 1, nullptr);
}

// ---------------------------------------------------------------------------
// Saving

RenameOrder rename_order(ChunkFiles* files) {
    if (files->rename_order == ORDER_NOT_CHOSEN) files->rename_order = rename_order_for(files->dir);
    return files->rename_order;
}

// The new content goes to a temporary beside the file and is renamed over
// it. Where a rename cannot reach the disk before the data it names, the
// file and then its name are flushed; elsewhere both at once, after the
// rename. A save that need not be flushed (a chunk fresh from generation,
// which a stop loses nothing of) is still flushed before its rename there,
// by the kernel, and renamed when that is done.
bool replace_file(ChunkFiles* files, Vec2i pos, const std::string& path, const ChunkImage& image, bool flush) {
    std::string temp;
    int fd = -1;
    if (rename_order(files) == FLUSH_THEN_RENAME) {
        if (flush) {
            if (!write_flushed_temporary(path, image, &temp) || !rename_temporary(temp, path)) return false;
            start_flush(files, pos, -1);
            return true;
        }
        if (!write_temporary(path, image, &temp, &fd)) return false;
        flush_then_rename(files, pos, fd, temp);
        return true;
    }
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
    if (flush) start_flush(files, pos, fd);
    return true;
}

void save_refused(ChunkFiles* files, Vec2i pos, const std::string& path, const std::string& why) {
    save_failed(files, pos, "cannot save " + path + ": " + why + ", so it is left as it is");
}

// A file that is not a chunk's length, put in place while the game plays,
// is kept aside as it would be at start, never written over.
bool keep_odd_file_aside(ChunkFiles* files, Vec2i pos, const std::string& path, const ChunkFileRead& read) {
    bool is_short = read.status == CHUNK_SHORT;
    if (!is_short && !(read.status == CHUNK_WHOLE && read.size > CHUNK_FILE_SIZE)) return true;
    std::string kept;
    std::string size = std::to_string(read.size);
    if (!keep_aside(path, is_short ? KEPT_SHORT : KEPT_LONG, &kept)) {
        save_failed(
            files, pos,
            "cannot save " + path + ": " + size + " bytes there could not be kept aside: " + std::strerror(errno));
        return false;
    }
    print_warning(
        (path + " had " + size + " bytes, not " + std::to_string(CHUNK_FILE_SIZE) + "; kept as " + kept).c_str());
    return true;
}

void save(ChunkFiles* files, const Chunk* chunk, bool durably) {
    Vec2i pos = chunk->pos;
    std::string path = path_of(files, pos);
    if (files->unreadable.count(pos)) return save_refused(files, pos, path, "the file there could not be read");
    if (files->not_read_yet.count(pos)) return save_refused(files, pos, path, "the file there could not be read yet");
    finish_waiting_rename(files, pos);
    ChunkImage image;
    encode_chunk(chunk, &image);
    ChunkImage current;
    ChunkFileRead read = read_chunk_file(path, &current);
    switch (read.status) {
        case CHUNK_UNREADABLE:
            files->unreadable.insert(pos);
            return save_refused(files, pos, path, describe_read_error(read.error));
        case CHUNK_READ_FAILED:
            // Only this save fails: the next chance reads the file again.
            return save_failed(files, pos,
                               "cannot save " + path + " now: reading it failed: " + describe_read_error(read.error));
        case CHUNK_NO_DIRECTORY: return no_directory(files, pos);
        default: break;
    }
    // A file that already holds the chunk is left alone: rewriting it would
    // cost the frame and change nothing. After a failure it is in doubt.
    bool in_doubt = files->unsaved.count(pos) > 0;
    if (!in_doubt && read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image) return;
    if (!keep_odd_file_aside(files, pos, path, read)) return;
    // Cleared first: a flush that fails at once marks the chunk unsaved again.
    files->unsaved.erase(pos);
    if (!replace_file(files, pos, path, image, durably || in_doubt)) {
        if (errno == ENOTDIR) return no_directory(files, pos);
        return save_failed(files, pos, "cannot save " + path + ": " + std::strerror(errno));
    }
    files->no_directory_warned = false;
}

// ---------------------------------------------------------------------------
// Reading

ChunkFileRead read_trying_again(const std::string& path, ChunkImage* image) {
    ChunkFileRead read = read_chunk_file(path, image);
    for (int tries = 1; read.status == CHUNK_READ_FAILED && tries < READ_TRIES; ++tries) {
        read = read_chunk_file(path, image);
    }
    return read;
}

// The chunk a whole file holds. A file copied under another name: the name
// wins, so the chunk is saved back where it was found and the streaming
// window stays centred on the position it asked for.
void decode_file(const std::string& path, const ChunkImage& image, Vec2i pos, Chunk* chunk) {
    decode_chunk(image, chunk);
    if (chunk->pos != pos) {
        print_warning(format("%v holds the chunk %v; loaded as %v", path, chunk->pos, pos));
        chunk->pos = pos;
    }
}

// Once for each chunk, however often it is read again in the meantime.
void warn_unread(std::unordered_set<Vec2i, Vec2iHash>* marked, Vec2i pos, const std::string& path,
                 const ChunkFileRead& read, const char* until) {
    if (marked->insert(pos).second) {
        print_warning(("cannot read " + path + ": " + describe_read_error(read.error) +
                       "; playing the chunk as generated and leaving the file as it is" + until)
                          .c_str());
    }
}

}  // namespace

ChunkLoad read_chunk(ChunkFiles* files, Vec2i pos, Chunk* chunk) {
    std::string path = path_of(files, pos);
    ChunkImage image;
    ChunkFileRead read = read_trying_again(path, &image);
    if (read.status == CHUNK_SHORT) {
        // Not ours to throw away: the bytes are kept under a name that is no
        // chunk file's, then the chunk is made as if there were no file.
        std::string kept;
        if (!keep_aside(path, KEPT_SHORT, &kept)) {
            read = failed_read(errno, read.size);
        } else {
            print_warning((path + " has only " + std::to_string(read.size) + " of " + std::to_string(CHUNK_FILE_SIZE) +
                           " bytes; kept as " + kept + " and generated afresh")
                              .c_str());
            return NO_FILE;
        }
    }
    switch (read.status) {
        case CHUNK_WHOLE:
            files->unreadable.erase(pos);
            files->not_read_yet.erase(pos);
            end_failures_if_saved(files, pos);
            decode_file(path, image, pos, chunk);
            return LOADED_FROM_FILE;
        // What the file holds may be the player's work.
        case CHUNK_UNREADABLE: warn_unread(&files->unreadable, pos, path, read, ""); return FILE_BLOCKED;
        case CHUNK_READ_FAILED:
            warn_unread(&files->not_read_yet, pos, path, read, " until it can be read");
            return FILE_BLOCKED;
        case CHUNK_NO_DIRECTORY: warn_no_directory(files); return FILE_BLOCKED;
        default: return NO_FILE;
    }
}

bool read_chunk_again(ChunkFiles* files, Vec2i pos, Chunk* chunk) {
    std::string path = path_of(files, pos);
    ChunkImage image;
    ChunkFileRead read = read_chunk_file(path, &image);
    if (read.status == CHUNK_READ_FAILED) return false;
    // Gone, short or unreadable for good: it no longer stands in the way of
    // a save, which looks at it afresh.
    files->not_read_yet.erase(pos);
    if (read.status != CHUNK_WHOLE) return false;
    decode_file(path, image, pos, chunk);
    return true;
}

bool save_chunk_file(ChunkFiles* files, const Chunk* chunk, bool durably) {
    save(files, chunk, durably);
    end_failures_if_saved(files, chunk->pos);
    return chunk_file_saved(files, chunk->pos);
}

bool chunk_file_saved(const ChunkFiles* files, Vec2i pos) {
    return files->unsaved.count(pos) == 0 && !flush_under_way(&files->flushes, pos);
}

bool chunk_file_blocked(const ChunkFiles* files, Vec2i pos) {
    return files->unreadable.count(pos) > 0 || files->not_read_yet.count(pos) > 0;
}

bool chunk_file_holds(const ChunkFiles* files, const Chunk* chunk) {
    ChunkImage image;
    ChunkImage current;
    encode_chunk(chunk, &image);
    ChunkFileRead read = read_chunk_file(path_of(files, chunk->pos), &current);
    return read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image;
}

void reap_chunk_flushes(ChunkFiles* files) {
    if (!any_flush_under_way(&files->flushes)) return;
    double now = 0;
    take_flushes(files, 0, &now);
}

void wait_for_chunk_flushes(ChunkFiles* files, double seconds) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (any_flush_under_way(&files->flushes)) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return;
        take_flushes(files, 1, &left);
    }
}

void close_chunk_files(ChunkFiles* files) {
    close_flush_queue(&files->flushes);
}

}  // namespace game
