/*
 * Records what the program does to the files of one directory, and works out what a power cut
 * after a given number of steps would leave there. Wrappers in game::file_calls make the real call
 * and, while recording is on, add a Step to the journal when it worked. start takes a snapshot and
 * begins recording, steps gives the length so far, and after_cut replays a prefix of the journal
 * on a fresh Model. The Model keeps contents and names both as written and as flushed, because a
 * file's data and its directory entry become durable separately.
 */
#include "power_cut_shim.h"
#include "shim_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "game/store/file_calls.h"

namespace power_cut {
namespace {

// Taken from system_file_calls, not from file_calls, where the wrappers go: a wrapper must reach
// the system and not itself.
const game::FileCalls real = game::system_file_calls();

enum Kind { CREATE, WRITE, FLUSH_FILE, FLUSH_DIRECTORY, RENAME, LINK, UNLINK };

// Files are known by a number of the model's own: the kernel may hand a
// removed file's inode number to the next one made.
struct Step {
    // The kind decides which fields count: name for CREATE, RENAME, LINK and UNLINK, with to for
    // RENAME and LINK; file for CREATE, WRITE and FLUSH_FILE; offset and bytes for WRITE alone.
    Kind kind;
    std::string name;
    std::string to;
    int file = -1;
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct Journal {
    bool recording = false;
    std::string dir;
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    std::map<std::pair<dev_t, ino_t>, int> files;  // the model's number of each inode in use
    int next_file = 0;
    // The contents found by start, which the model takes as already flushed.
    Files at_start;
    std::vector<Step> steps;
    std::map<std::uint64_t, int> flushes_in_kernel;  // by request; -1 for the directory
};

Journal journal;

// The name of a path in the directory, or "" for a path elsewhere.
std::string name_in_dir(const char* path) {
    // With dir "w/chunks", the path "w/chunks/a" gives "a", while "w/chunks/x/a" and "w/other"
    // give "". The comparison is on text, so the program must spell the directory as start was
    // given it.
    std::string text = path;
    std::string prefix = journal.dir + "/";
    if (!journal.recording || text.rfind(prefix, 0) != 0) return "";
    std::string name = text.substr(prefix.size());
    return name.find('/') == std::string::npos ? name : "";
}

// The model's number of the file open as fd, -1 for the directory itself,
// -2 for anything else.
int file_of(int fd) {
    struct stat info;
    // While nothing is recorded every descriptor is -2, which keeps the callers from adding steps.
    if (!journal.recording || fstat(fd, &info) != 0) return -2;
    // Device and inode together, since inode numbers repeat from one file system to another.
    if (info.st_dev == journal.dir_dev && info.st_ino == journal.dir_ino) return -1;
    auto found = journal.files.find({info.st_dev, info.st_ino});
    return found == journal.files.end() ? -2 : found->second;
}

void record(Step step) {
    journal.steps.push_back(std::move(step));
}

void record_flush(int file) {
    // A file of -2 passes neither test, so a flush elsewhere leaves no step.
    if (file == -1) record({FLUSH_DIRECTORY, "", "", -1, 0, {}});
    if (file >= 0) record({FLUSH_FILE, "", "", file, 0, {}});
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Contents are kept by file number and names only point to numbers, so a rename or a second link
// moves no bytes.
struct Model {
    std::vector<std::vector<std::uint8_t>> written;  // by file
    std::vector<std::vector<std::uint8_t>> flushed;
    std::map<std::string, int> names;
    std::map<std::string, int> flushed_names;

    void apply(const Step& s) {
        switch (s.kind) {
            case CREATE:
                names[s.name] = s.file;
                // Numbers are given out in order, so this adds one empty entry to each list. The
                // flushed one stays empty until a FLUSH_FILE: a cut before that leaves a file with
                // no bytes.
                written.resize(static_cast<std::size_t>(s.file) + 1);
                flushed.resize(static_cast<std::size_t>(s.file) + 1);
                break;
            case WRITE: {
                std::vector<std::uint8_t>& bytes = written[static_cast<std::size_t>(s.file)];
                // Writing 5 bytes at offset 10 of an 8-byte file makes it 15 long, with zeros in
                // the gap as in a real file. A write inside the file keeps its length.
                if (bytes.size() < s.offset + s.bytes.size()) bytes.resize(s.offset + s.bytes.size());
                std::copy(s.bytes.begin(), s.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(s.offset));
                break;
            }
            case FLUSH_FILE:
                flushed[static_cast<std::size_t>(s.file)] = written[static_cast<std::size_t>(s.file)];
                break;
            // Makes creations, renames, links and removals last, but no file's contents.
            case FLUSH_DIRECTORY: flushed_names = names; break;
            case RENAME:
                // A file that to named before loses the name here but keeps its contents under its
                // number, because flushed_names may still point to it.
                names[s.to] = names.at(s.name);
                names.erase(s.name);
                break;
            case LINK: names[s.to] = names.at(s.name); break;
            case UNLINK: names.erase(s.name); break;
        }
    }
};

}  // namespace

// Starts a new journal and drops the old one. Files already in the directory count as flushed,
// names and contents both; subdirectories are left out.
void start(const std::string& dir) {
    journal = Journal{};
    journal.dir = dir;
    struct stat info;
    stat(dir.c_str(), &info);
    journal.dir_dev = info.st_dev;
    journal.dir_ino = info.st_ino;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) journal.at_start[entry.path().filename()] = read_file(entry.path());
    }
    // Numbered in the order after_cut takes them.
    for (const auto& [name, bytes] : journal.at_start) {
        stat((dir + "/" + name).c_str(), &info);
        journal.files[{info.st_dev, info.st_ino}] = journal.next_file++;
    }
    // Last, since the wrappers may record only once the snapshot and the numbers are complete.
    journal.recording = true;
}

void stop() {
    journal.recording = false;
}

std::size_t steps() {
    return journal.steps.size();
}

// steps must not exceed steps(). Contents are the flushed ones in either case; reverted picks the
// names of the last directory flush instead of those at the cut. Take create a, write 5 bytes,
// flush a, rename a to b: a cut after 4 steps gives b with 5 bytes, or, reverted, neither a nor b
// if neither was there at the start. Without the flush, b would be empty.
Files after_cut(std::size_t steps, bool reverted) {
    Model model;
    for (const auto& [name, bytes] : journal.at_start) {
        model.names[name] = static_cast<int>(model.written.size());
        model.written.push_back(bytes);
        model.flushed.push_back(bytes);
    }
    model.flushed_names = model.names;
    for (std::size_t i = 0; i < steps; ++i) model.apply(journal.steps[i]);
    Files files;
    for (const auto& [name, file] : reverted ? model.flushed_names : model.names) {
        files[name] = model.flushed[static_cast<std::size_t>(file)];
    }
    return files;
}

namespace {

int open_call(const char* path, int flags, mode_t mode) {
    int fd = real.open(path, flags, mode);
    std::string name = name_in_dir(path);
    struct stat info;
    if (fd >= 0 && (flags & O_CREAT) && !name.empty() && fstat(fd, &info) == 0) {
        int file = journal.next_file++;
        // Replaces any number the inode had before, so later writes go to this file and not to a
        // removed one.
        journal.files[{info.st_dev, info.st_ino}] = file;
        record({CREATE, name, "", file, 0, {}});
    }
    return fd;
}

ssize_t write_call(int fd, const void* data, size_t size) {
    int file = file_of(fd);
    // Read before the write, which moves the position: two writes of 4 bytes to a new file are
    // recorded at offsets 0 and 4.
    off_t offset = file >= 0 ? lseek(fd, 0, SEEK_CUR) : 0;
    ssize_t n = real.write(fd, data, size);
    if (file >= 0 && n > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Only the n bytes the kernel took, which after a short write are fewer than size.
        record({WRITE, "", "", file, static_cast<std::size_t>(offset), {bytes, bytes + n}});
    }
    return n;
}

int fsync_call(int fd) {
    int result = real.fsync(fd);
    // Recorded after success only, so a failed fsync makes nothing durable in the model.
    if (result == 0) record_flush(file_of(fd));
    return result;
}

int rename_call(const char* from, const char* to) {
    int result = real.rename(from, to);
    std::string a = name_in_dir(from);
    std::string b = name_in_dir(to);
    // Recorded only when both names lie directly in the directory, since the model has no other
    // names.
    if (result == 0 && !a.empty() && !b.empty()) record({RENAME, a, b, -1, 0, {}});
    return result;
}

int renameat2_call(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    int result = real.renameat2(from_dir, from, to_dir, to, flags);
    // The names come from the path text alone, so from_dir and to_dir play no part in the record.
    std::string a = name_in_dir(from);
    std::string b = name_in_dir(to);
    if (result == 0 && !a.empty() && !b.empty()) record({RENAME, a, b, -1, 0, {}});
    return result;
}

int link_call(const char* from, const char* to) {
    int result = real.link(from, to);
    std::string a = name_in_dir(from);
    std::string b = name_in_dir(to);
    if (result == 0 && !a.empty() && !b.empty()) record({LINK, a, b, -1, 0, {}});
    return result;
}

int unlink_call(const char* path) {
    int result = real.unlink(path);
    std::string name = name_in_dir(path);
    if (result == 0 && !name.empty()) record({UNLINK, name, "", -1, 0, {}});
    return result;
}

// A flush handed to the kernel counts once its completion is taken.
long io_submit_call(aio_context_t context, long count, iocb** requests) {
    for (long i = 0; i < count; ++i) {
        // Looked up now, while the descriptor is open; the completion is matched by aio_data
        // alone, so flushes under way at the same time need different values there.
        journal.flushes_in_kernel[requests[i]->aio_data] = file_of(static_cast<int>(requests[i]->aio_fildes));
    }
    return real.io_submit(context, count, requests);
}

long io_getevents_call(aio_context_t context, long least, long most, io_event* events, timespec* timeout) {
    long result = real.io_getevents(context, least, most, events, timeout);
    // A failed call returns a negative result and skips the loop. A completion whose res is not 0
    // is a flush that failed, and adds no step.
    for (long i = 0; i < result; ++i) {
        if (events[i].res == 0) record_flush(journal.flushes_in_kernel[events[i].data]);
    }
    return result;
}

// In place for the whole test program.
[[maybe_unused]] const bool installed = [] {
    game::file_calls.open = open_call;
    game::file_calls.write = write_call;
    game::file_calls.fsync = fsync_call;
    game::file_calls.rename = rename_call;
    game::file_calls.renameat2 = renameat2_call;
    game::file_calls.link = link_call;
    game::file_calls.unlink = unlink_call;
    game::file_calls.io_submit = io_submit_call;
    game::file_calls.io_getevents = io_getevents_call;
    return true;
}();

}  // namespace
}  // namespace power_cut
