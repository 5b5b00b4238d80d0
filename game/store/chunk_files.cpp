#include "game/store/chunk_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "game/config.h"
#include "game/messages.h"
#include "game/store/file_calls.h"

namespace game {

namespace {

std::string path_of(const ChunkFiles* files, Vec2i pos) {
    return chunk_file_path(files->dir, pos);
}

// ---------------------------------------------------------------------------
// Failures and their warnings

// The chunk's content on disk is in doubt: it stays unsaved until a save
// succeeds, and is warned of once in the meantime.
template <typename... Args>
void save_failed(ChunkFiles* files, Vec2i pos, std::type_identity_t<MessageWith<Args...>> warning,
                 const Args&... args) {
    files->unsaved.insert(pos);
    if (files->warned.insert(pos).second) report<Args...>(warning, args...);
}

// No chunk file can be read or written while this lasts; one line says so,
// rather than one for every chunk.
void warn_no_directory(ChunkFiles* files) {
    if (files->no_directory_warned) return;
    files->no_directory_warned = true;
    report(Message::NOT_A_DIRECTORY, files->dir);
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
    save_failed(files, pos, Message::FILE_NOT_FLUSHED, path_of(files, pos), std::strerror(error));
}

// ---------------------------------------------------------------------------
// The road of a save: each step below decides the next, and the flush queue
// only carries the flushes out.

void flush_done(ChunkFiles* files, std::uint64_t tag, int error);
void flush_folder(ChunkFiles* files);

// Waits for the next frame, to go to the kernel with the others. A
// descriptor of -1 is a flush that could not even start.
void queue_flush(ChunkFiles* files, int fd, int error, std::uint64_t tag) {
    if (fd < 0) return flush_done(files, tag, error);
    files->unsubmitted.emplace_back(fd, tag);
}

void hand_over(ChunkFiles* files, int fd, FlushJob job) {
    int error = fd < 0 ? errno : 0;
    std::uint64_t tag = files->next_job++;
    files->jobs.emplace(tag, std::move(job));
    queue_flush(files, fd, error, tag);
}

// What the kernel does not take is flushed here and now, with the same
// outcome; except, while its queue is full, up to a queue's worth more,
// which waits for the next frame (each holds a descriptor open).
void submit_waiting_flushes(ChunkFiles* files) {
    bool left_waiting = false;
    while (!files->unsubmitted.empty() && !left_waiting) {
        std::vector<std::pair<int, std::uint64_t>> waiting;
        waiting.swap(files->unsubmitted);
        int fds[MAX_FLUSHES];
        std::uint64_t tags[MAX_FLUSHES];
        for (std::size_t next = 0; next < waiting.size();) {
            std::size_t count = std::min<std::size_t>(MAX_FLUSHES, waiting.size() - next);
            for (std::size_t i = 0; i < count; ++i) std::tie(fds[i], tags[i]) = waiting[next + i];
            auto taken = static_cast<std::size_t>(submit_flushes(&files->flushes, fds, tags, static_cast<int>(count)));
            next += taken;
            if (taken == count) continue;
            if (flush_queue_full(&files->flushes) && waiting.size() - next <= MAX_FLUSHES) {
                files->unsubmitted.insert(files->unsubmitted.end(), waiting.begin() + static_cast<std::ptrdiff_t>(next),
                                          waiting.end());
                left_waiting = true;
                break;
            }
            flush_done(files, tags[taken], sync_and_close(fds[taken]) ? 0 : errno);
            ++next;
        }
        flush_folder(files);  // after renames made here and now
        // The room is kept for the next frame's, which then take no memory.
        waiting.clear();
        if (files->unsubmitted.empty()) files->unsubmitted.swap(waiting);
    }
}

// The older temporaries of the chunk still under way are removed before a
// newer one takes the file's name: left behind by a kill, one would be
// adopted over the newer content.
void drop_older_temporaries(ChunkFiles* files, const FlushJob& newer) {
    for (const auto& [tag, job] : files->jobs) {
        bool same_file = job.record == newer.record && (job.record || job.pos == newer.pos);
        if (!job.temp.empty() && same_file && job.n < newer.n) file_calls.unlink(job.temp.c_str());
    }
    if (newer.record) return;
    auto failed = files->failed.find(newer.pos);
    if (failed == files->failed.end()) return;
    file_calls.unlink(failed->second.c_str());
    files->failed.erase(failed);
}

// The one copy of the newest change, should the game end before a save
// succeeds; the one it replaces is older.
void keep_failed_temporary(ChunkFiles* files, Vec2i pos, const std::string& temp) {
    std::string& kept = files->failed[pos];
    if (!kept.empty()) file_calls.unlink(kept.c_str());
    kept = temp;
}

// Step 2: the temporary is on disk; it takes the file's name, unless a newer
// one has taken it already.
void temporary_flushed(ChunkFiles* files, const FlushJob& job, int error) {
    PendingSave& save = files->pending[job.pos];
    bool newest = job.n == save.newest;
    if (error != 0 && newest) {
        keep_failed_temporary(files, job.pos, job.temp);
        return flush_failed(files, job.pos, error);
    }
    if (error != 0 || job.n < save.renamed) {
        file_calls.unlink(job.temp.c_str());
        return;
    }
    drop_older_temporaries(files, job);
    std::string path = path_of(files, job.pos);
    std::string replaced = replaced_path(path, files->boot_id, job.n);
    bool held = false;
    if (!hold_replaced(path, replaced, &held)) {
        if (!newest) {
            file_calls.unlink(job.temp.c_str());
            return;
        }
        std::string why = std::strerror(errno);
        keep_failed_temporary(files, job.pos, job.temp);
        return save_failed(files, job.pos, Message::REPLACED_NOT_HELD, path, why);
    }
    if (!rename_temporary(job.temp, path)) {
        std::string why = std::strerror(errno);
        if (held) file_calls.unlink(replaced.c_str());
        if (newest) save_failed(files, job.pos, Message::SAVE_FAILED, path, why);
        return;
    }
    save.renamed = job.n;
    ++save.under_way;
    files->renamed_unflushed.push_back({job.pos, job.n, held});
}

// Step 3: the renames since the last one are made to last by one flush of
// the folder.
void flush_folder(ChunkFiles* files) {
    if (files->renamed_unflushed.empty()) return;
    FlushJob job;
    job.renamed.swap(files->renamed_unflushed);
    int fd = file_calls.open(files->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    hand_over(files, fd, std::move(job));
}

// Step 4: the renames last, and the versions they replaced are let go; a
// chunk whose newest save is among them is saved once nothing else of it is
// under way. Where the flush failed, the held versions wait for the next
// start, which flushes the folder before it removes them.
void folder_flushed(ChunkFiles* files, const FlushJob& job, int error) {
    for (const Renamed& r : job.renamed) {
        if (error != 0 && r.n == files->pending[r.pos].newest) flush_failed(files, r.pos, error);
        if (error == 0 && r.held) file_calls.unlink(replaced_path(path_of(files, r.pos), files->boot_id, r.n).c_str());
    }
}

// A save's road ends once nothing of it is under way: saved, or unsaved
// where a step failed.
void settle(ChunkFiles* files, Vec2i pos) {
    auto found = files->pending.find(pos);
    if (found == files->pending.end() || --found->second.under_way > 0) return;
    files->pending.erase(found);
    end_failures_if_saved(files, pos);
}

// The record's road, step by step as a chunk's.

template <typename... Args>
void record_failed(ChunkFiles* files, std::type_identity_t<MessageWith<Args...>> warning, const Args&... args) {
    if (files->record.warned) return;
    files->record.warned = true;
    report<Args...>(warning, args...);
}

// Step 2: the temporary takes the name unless a newer one has; true once it
// has. One whose flush failed is removed, and the file keeps what it held.
bool record_temporary_flushed(ChunkFiles* files, const FlushJob& job, int error) {
    RecordSave& record = files->record;
    if (error != 0 || job.n < record.renamed) {
        file_calls.unlink(job.temp.c_str());
        if (error != 0) record_failed(files, Message::FILE_NOT_FLUSHED, job.temp, std::strerror(error));
        return false;
    }
    drop_older_temporaries(files, job);
    if (!rename_temporary(job.temp, record.path)) {
        record_failed(files, Message::SAVE_FAILED, record.path, std::strerror(errno));
        return false;
    }
    record.renamed = job.n;
    return true;
}

// Step 4: the rename lasts.
void record_folder_flushed(ChunkFiles* files, const FlushJob& job, int error) {
    if (error != 0) {
        return record_failed(files, Message::FOLDER_NOT_FLUSHED, files->record.path, std::strerror(error));
    }
    if (job.n + 1 == files->record.next) files->record.warned = false;
}

// Step 3 is carried by the job that carried the temporary's flush: frames
// that only take the record's steps take no memory.
void record_flush_done(ChunkFiles* files, std::uint64_t tag, FlushJob* job, int error) {
    bool temporary = !job->temp.empty();
    if (temporary && record_temporary_flushed(files, *job, error)) {
        job->temp.clear();
        int fd = file_calls.open(files->record.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        return queue_flush(files, fd, fd < 0 ? errno : 0, tag);
    }
    if (!temporary) record_folder_flushed(files, *job, error);
    files->jobs.erase(tag);
}

void flush_done(ChunkFiles* files, std::uint64_t tag, int error) {
    auto found = files->jobs.find(tag);
    if (found->second.record) return record_flush_done(files, tag, &found->second, error);
    FlushJob job = std::move(found->second);
    files->jobs.erase(found);
    if (!job.temp.empty()) {
        temporary_flushed(files, job, error);
        settle(files, job.pos);
        return;
    }
    folder_flushed(files, job, error);
    for (const Renamed& r : job.renamed) settle(files, r.pos);
}

void take_flushes(ChunkFiles* files, long least, const double* timeout_seconds) {
    submit_waiting_flushes(files);
    FlushDone done[MAX_FLUSHES];
    int count = take_finished_flushes(&files->flushes, least, timeout_seconds, done);
    for (int i = 0; i < count; ++i) flush_done(files, done[i].tag, done[i].error);
    flush_folder(files);
    submit_waiting_flushes(files);
}

// At once when a queue's worth waits already (as where no frame loop takes
// them), so that the descriptors held stay few.
void hand_over_save(ChunkFiles* files, int fd, FlushJob job) {
    hand_over(files, fd, std::move(job));
    if (files->unsubmitted.size() >= MAX_FLUSHES) submit_waiting_flushes(files);
}

// Step 1: the new content in a temporary, its flush handed to the kernel.
bool start_save(ChunkFiles* files, Vec2i pos, const std::string& path, const ChunkImage& image) {
    std::uint64_t n = files->next_save;
    std::string temp;
    int fd = -1;
    if (!write_temporary(path, image, files->boot_id, &n, &temp, &fd)) return false;
    files->next_save = n + 1;
    PendingSave& save = files->pending[pos];
    save.latest = image;
    save.newest = n;
    ++save.under_way;
    hand_over_save(files, fd, FlushJob{temp, pos, n, {}, false});
    return true;
}

// ---------------------------------------------------------------------------
// Saving

void save_refused(ChunkFiles* files, Vec2i pos, const std::string& path, const std::string& why) {
    save_failed(files, pos, Message::SAVE_LEFT_AS_IT_IS, path, why);
}

// A file that is not a chunk's length, put in place while the game plays,
// is kept aside as it would be at start, never written over.
bool keep_odd_file_aside(ChunkFiles* files, Vec2i pos, const std::string& path, const ChunkFileRead& read) {
    bool is_short = read.status == CHUNK_SHORT;
    if (!is_short && !(read.status == CHUNK_WHOLE && read.size > CHUNK_FILE_SIZE)) return true;
    std::string kept;
    std::string size = std::to_string(read.size);
    if (!keep_aside(path, is_short ? KEPT_SHORT : KEPT_LONG, &kept)) {
        save_failed(files, pos, Message::ODD_FILE_NOT_KEPT, path, size, std::strerror(errno));
        return false;
    }
    report(Message::ODD_FILE_KEPT, path, size, CHUNK_FILE_SIZE, kept);
    return true;
}

// Whether the file stands in the way of a save, or already holds the image;
// a file of an odd length is kept aside first.
bool file_takes_save(ChunkFiles* files, Vec2i pos, const std::string& path, const ChunkImage& image, bool in_doubt) {
    ChunkImage current;
    ChunkFileRead read = read_chunk_file(path, &current);
    switch (read.status) {
        case CHUNK_UNREADABLE:
            files->unreadable.insert(pos);
            save_refused(files, pos, path, describe_read_error(read.error));
            return false;
        case CHUNK_READ_FAILED:
            // Only this save fails: the next chance reads the file again.
            save_failed(files, pos, Message::SAVE_READ_FAILED, path, describe_read_error(read.error));
            return false;
        case CHUNK_NO_DIRECTORY: no_directory(files, pos); return false;
        default: break;
    }
    // A file that already holds the chunk is left alone: rewriting it would
    // cost the frame and change nothing. After a failure it is in doubt.
    if (!in_doubt && read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image) return false;
    return keep_odd_file_aside(files, pos, path, read);
}

void save(ChunkFiles* files, const Chunk* chunk) {
    Vec2i pos = chunk->pos;
    std::string path = path_of(files, pos);
    if (files->unreadable.count(pos)) return save_refused(files, pos, path, "the file there could not be read");
    if (files->not_read_yet.count(pos)) return save_refused(files, pos, path, "the file there could not be read yet");
    ChunkImage image;
    encode_chunk(chunk, &image);
    bool in_doubt = files->unsaved.count(pos) > 0;
    // A save on its way holds what the file will: the file itself is older.
    auto pending = files->pending.find(pos);
    if (pending != files->pending.end()) {
        if (!in_doubt && pending->second.latest == image) return;
    } else if (!file_takes_save(files, pos, path, image, in_doubt)) {
        return;
    }
    // Cleared first: a flush that fails at once marks the chunk unsaved again.
    files->unsaved.erase(pos);
    if (!start_save(files, pos, path, image)) {
        if (errno == ENOTDIR) return no_directory(files, pos);
        return save_failed(files, pos, Message::SAVE_FAILED, path, std::strerror(errno));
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
        report(Message::CHUNK_MOVED, path, chunk->pos, pos);
        chunk->pos = pos;
    }
}

// Once for each chunk, however often it is read again in the meantime.
void warn_unread(std::unordered_set<Vec2i, Vec2iHash>* marked, Vec2i pos, const std::string& path,
                 const ChunkFileRead& read, const char* until) {
    if (marked->insert(pos).second) {
        report(Message::CHUNK_UNREAD, path, describe_read_error(read.error), until);
    }
}

// Never read again, never removed: what it holds may be all there is of a
// change, if no more than a change never promised.
void keep_unflushed_aside(ChunkFiles* files, const FoundTemporary& found, const std::string& temp) {
    std::string kept;
    if (!keep_temporary_aside(files->dir, found, &kept)) {
        report(Message::TEMPORARY_NOT_KEPT, temp, std::strerror(errno));
        return;
    }
    report(Message::TEMPORARY_KEPT, temp, kept);
}

// Another save's road, from its flush on. One that cannot be read as it
// should be is kept aside with the torn ones.
void adopt(ChunkFiles* files, const FoundTemporary& found, const std::string& temp) {
    ChunkImage image;
    int fd = -1;
    if (read_chunk_file(temp, &image).status == CHUNK_WHOLE) {
        fd = file_calls.open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    if (fd < 0) return keep_unflushed_aside(files, found, temp);
    PendingSave& save = files->pending[found.parsed.pos];
    save.latest = image;
    save.newest = found.parsed.n;
    ++save.under_way;
    hand_over(files, fd, FlushJob{temp, found.parsed.pos, found.parsed.n, {}, false});
}

void name_record(RecordSave* record, const std::string& path) {
    if (record->path == path) return;
    record->path = path;
    record->folder = directory_of(path);
}

}  // namespace

void open_chunk_files(ChunkFiles* files, const std::string& dir) {
    files->dir = dir;
    files->boot_id = this_boot_id();
}

void adopt_pending_saves(ChunkFiles* files) {
    if (!drop_replaced_versions(files->dir) && errno != ENOENT && errno != ENOTDIR) {
        report(Message::REPLACED_NOT_DROPPED, files->dir, std::strerror(errno));
    }
    for (const FoundTemporary& found : find_temporaries(files->dir, files->boot_id)) {
        std::string temp = files->dir + "/" + found.name;
        if (found.parsed.boot_id == files->boot_id) files->next_save = std::max(files->next_save, found.parsed.n + 1);
        if (found.fate == TEMPORARY_DROPPED) file_calls.unlink(temp.c_str());
        if (found.fate == TEMPORARY_UNFLUSHED) keep_unflushed_aside(files, found, temp);
        if (found.fate == TEMPORARY_ADOPTED) adopt(files, found, temp);
    }
}

ChunkLoad read_chunk(ChunkFiles* files, Vec2i pos, Chunk* chunk) {
    std::string path = path_of(files, pos);
    auto pending = files->pending.find(pos);
    if (pending != files->pending.end()) {
        decode_file(path, pending->second.latest, pos, chunk);
        return LOADED_FROM_FILE;
    }
    ChunkImage image;
    ChunkFileRead read = read_trying_again(path, &image);
    if (read.status == CHUNK_SHORT) {
        // Not ours to throw away: the bytes are kept under a name that is no
        // chunk file's, then the chunk is made as if there were no file.
        std::string kept;
        if (!keep_aside(path, KEPT_SHORT, &kept)) {
            read = failed_read(errno, read.size);
        } else {
            report(Message::SHORT_FILE_KEPT, path, read.size, CHUNK_FILE_SIZE, kept);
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

bool save_chunk_file(ChunkFiles* files, const Chunk* chunk) {
    save(files, chunk);
    end_failures_if_saved(files, chunk->pos);
    return chunk_file_saved(files, chunk->pos);
}

bool chunk_file_saved(const ChunkFiles* files, Vec2i pos) {
    return files->unsaved.count(pos) == 0 && files->pending.count(pos) == 0;
}

bool chunk_file_blocked(const ChunkFiles* files, Vec2i pos) {
    return files->unreadable.count(pos) > 0 || files->not_read_yet.count(pos) > 0;
}

bool chunk_file_holds(const ChunkFiles* files, const Chunk* chunk) {
    ChunkImage image;
    encode_chunk(chunk, &image);
    auto pending = files->pending.find(chunk->pos);
    if (pending != files->pending.end()) return pending->second.latest == image;
    auto failed = files->failed.find(chunk->pos);
    ChunkImage current;
    ChunkFileRead read =
        read_chunk_file(failed != files->failed.end() ? failed->second : path_of(files, chunk->pos), &current);
    return read.status == CHUNK_WHOLE && read.size == CHUNK_FILE_SIZE && current == image;
}

bool save_record(ChunkFiles* files, const std::string& path, const std::string& text) {
    RecordSave& record = files->record;
    name_record(&record, path);
    FlushJob job;
    job.n = record.next;
    job.record = true;
    int fd = -1;
    if (!write_temporary(path, text, files->boot_id, &job.n, &job.temp, &fd)) return false;
    record.next = job.n + 1;
    hand_over_save(files, fd, std::move(job));
    return true;
}

void adopt_record_save(ChunkFiles* files, const std::string& path, const std::string& temp, std::uint64_t n) {
    name_record(&files->record, path);
    files->record.next = std::max(files->record.next, n + 1);
    int fd = file_calls.open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    hand_over(files, fd, FlushJob{temp, {}, n, {}, true});
}

void reap_chunk_flushes(ChunkFiles* files) {
    if (files->jobs.empty()) return;
    double now = 0;
    take_flushes(files, 0, &now);
}

void wait_for_chunk_flushes(ChunkFiles* files, double seconds) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!files->jobs.empty()) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return;
        take_flushes(files, 1, &left);
    }
}

void close_chunk_files(ChunkFiles* files) {
    close_flush_queue(&files->flushes);
}

}  // namespace game
