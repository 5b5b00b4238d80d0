#include "game/replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "game/format.h"
#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/store/chunk_names.h"
#include "game/store/world_folder.h"
#include "game/store/world_record.h"

namespace game {

namespace {

// A recording keeps no frame's time: with no step delay it changes nothing.
static_assert(STEP_DELAY == 0.0f, "a step delay makes the frame time count: the recording would have to keep it");

constexpr auto WRITE_EVERY = std::chrono::seconds(1);
// A second of records at any frame rate a player sees, so that the buffer
// does not grow during play.
constexpr std::size_t WAITING_CAPACITY = 1 << 16;

// What a recording keeps of a frame.
FrameInput play_of(const FrameInput& input) {
    // Width and height are copied only for a resize; otherwise they keep their defaults, so a
    // window size that did not change is not carried into the run.
    FrameInput play;
    play.held = input.held;
    play.pressed = input.pressed;
    play.resized = input.resized;
    if (input.resized) {
        play.width = input.width;
        play.height = input.height;
    }
    return play;
}

// A count of 0 means no run is open, so calling this twice adds nothing. Only the count is reset:
// the old input stays in the run, which is why record_frame tests the count before comparing keys.
void end_run(Recorder* recorder) {
    if (recorder->run.count == 0) return;
    encode_run(recorder->run, &recorder->waiting);
    recorder->run.count = 0;
}

// A recording that cannot be written stops there, once said; the game goes
// on.
void write_waiting(Recorder* recorder) {
    end_run(recorder);
    recorder->written = FrameClock::now();
    if (recorder->fd >= 0 && !write_whole(recorder->fd, recorder->waiting.data(), recorder->waiting.size())) {
        report(Message::RECORDING_STOPS, recorder->path, std::strerror(errno), recorder->frames);
        close(recorder->fd);
        recorder->fd = -1;
    }
    recorder->waiting.clear();
}

}  // namespace

bool start_recording(Recorder* recorder, const std::string& path, const RecordingHeader& header) {
    recorder->path = path;
    recorder->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (recorder->fd < 0) return false;
    recorder->waiting.reserve(WAITING_CAPACITY);
    encode_header(header, &recorder->waiting);
    bool wrote = write_whole(recorder->fd, recorder->waiting.data(), recorder->waiting.size());
    recorder->waiting.clear();
    recorder->written = FrameClock::now();
    return wrote;
}

void record_frame(Recorder* recorder, const FrameInput& input, const Player* player, const World* world) {
    FrameInput play = play_of(input);
    FrameRun& run = recorder->run;
    // A resized frame stays a run of its own, on both sides of the comparison, so widths and
    // heights need no comparing here.
    bool alike = run.count > 0 && !play.resized && !run.input.resized && play.held == run.input.held &&
                 play.pressed == run.input.pressed;
    if (alike) {
        ++run.count;
    } else {
        end_run(recorder);
        run = FrameRun{play, 1};
    }
    ++recorder->frames;
    if (recorder->frames % FRAMES_PER_HASH == 0) {
        // The run must end before the hash so that the hash follows its 60th frame. This also
        // keeps a count within 60: 130 frames alike give 60, a hash, 60, a hash, and an open run
        // of 10, if no timed write splits them.
        end_run(recorder);
        encode_hash(HASH_RECORD, state_hash(player, world), &recorder->waiting);
    }
    if (FrameClock::now() - recorder->written >= WRITE_EVERY) write_waiting(recorder);
}

void finish_recording(Recorder* recorder, const Player* player, const World* world) {
    end_run(recorder);
    encode_hash(END_RECORD, state_hash(player, world), &recorder->waiting);
    write_waiting(recorder);
    if (recorder->fd < 0) return;
    if (fsync(recorder->fd) != 0 || close(recorder->fd) != 0) {
        report(Message::RECORDING_NOT_SYNCED, recorder->path, std::strerror(errno));
    }
    recorder->fd = -1;
}

RecordingRead load_replay(Replayer* replayer, const std::string& path) {
    replayer->path = path;
    RecordingRead read = open_recording(path, &replayer->stream, &replayer->header);
    return read.ok ? skim_recording(&replayer->stream, &replayer->recorded) : read;
}

bool replay_input(Replayer* replayer, FrameInput* input) {
    const FrameRun& run = replayer->run;
    if (replayer->taken == run.count) return false;
    input->held = run.input.held;
    input->pressed = run.input.pressed;
    input->resized = run.input.resized;
    input->width = run.input.width;
    input->height = run.input.height;
    ++replayer->taken;
    ++replayer->frames;
    return true;
}

// Once a run is played, the records up to the next: the hashes after its
// frames are compared, and the next run is made the one to play.
bool check_replay(Replayer* replayer, const Player* player, const World* world) {
    Record record;
    while (replayer->taken == replayer->run.count) {
        RecordStep step = next_record(&replayer->stream, &record, &replayer->unread);
        bool as_skimmed =
            replayer->stream.frames == replayer->recorded.frames && replayer->stream.ended == replayer->recorded.ended;
        if (step == RECORD_NONE && !as_skimmed) replayer->unread = "it changed while it was replayed";
        if (step != RECORD_TAKEN) return replayer->unread.empty();
        if (record.tag == FRAMES_RECORD || record.tag == RESIZED_RECORD) {
            replayer->run = record.run;
            replayer->taken = 0;
            return true;
        }
        std::uint64_t replayed = state_hash(player, world);
        if (replayed != record.hash.hash) {
            replayer->diverged = true;
            replayer->expected = record.hash;
            replayer->replayed = replayed;
            return false;
        }
        ++replayer->hashes;
    }
    return true;
}

namespace {

namespace fs = std::filesystem;

ReplayWorld refuse(ReplayWorld copy, int status, const std::string& message) {
    // An empty path means no folder was made, as when the one asked for already existed, so there
    // is nothing of ours to remove.
    if (!copy.path.empty()) remove_copy(copy);
    copy.failure = status;
    copy.message = message;
    return copy;
}

// The seed and generator the world says it has must be the recording's.
std::string record_disagrees(const RecordingHeader& header, const std::string& source) {
    WorldRecord record;
    RecordRead read = read_world_record(source, &record);
    // A world without a record is no disagreement; the comparison of chunk files decides whether
    // it fits.
    if (read.status == RECORD_MISSING) return "";
    if (read.status != RECORD_READ) return "cannot read " + world_record_path(source) + ": " + read.why;
    if (record.seed != header.seed || record.generator != header.generator) {
        return format(
            "the world %v has the seed %d and terrain generator %d; the recording began in one with "
            "the seed %d and terrain generator %d",
            source, record.seed, record.generator, header.seed, header.generator);
    }
    return "";
}

// A chunk file is copied through any link to what it names, as the game
// reads it; nothing else of the chunks folder is any part of the world.
std::string copy_chunk_files(const std::string& from, const std::string& to) {
    DIR* dir = opendir(from.c_str());
    // No chunks folder counts as a world with no chunk files.
    if (!dir) return errno == ENOENT ? "" : "cannot read " + from + ": " + std::strerror(errno);
    std::string failed;
    for (dirent* entry; failed.empty() && (entry = readdir(dir)) != nullptr;) {
        Vec2i pos;
        if (!parse_chunk_file_name(entry->d_name, &pos)) continue;
        std::error_code error;
        fs::copy_file(from + "/" + entry->d_name, to + "/" + entry->d_name, error);
        if (error) failed = "cannot copy " + from + "/" + entry->d_name + ": " + error.message();
    }
    closedir(dir);
    return failed;
}

// A replay's own world is thrown away at its end, so it need not reach a
// disk: it goes to memory (/dev/shm) where there is one and TMPDIR names no
// other place.
std::string temporary_root() {
    const char* asked = std::getenv("TMPDIR");
    if (asked && *asked) return asked;
    // Making an entry in a folder takes both write and search permission.
    if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path().string();
}

// Where a replay may play: never inside a world, whose files it would mix
// with a whole world of its own. Empty when into may be made.
std::string into_refusal(const std::string& into, const std::string& source) {
    std::string resolved;
    if (!resolve_path(into, &resolved)) return "";
    std::string around = world_around(resolved, source);
    if (around.empty()) return "";
    return "--into " + into + " lies in the world at " + around + ": a replay plays into a new world of its own";
}

// A new folder: the one asked for, or a temporary one. One that is there
// already, or that lies in a world, is a usage error: it is never played
// into.
std::string make_folder(const std::string& into, const std::string& source, int* status, std::string* failed) {
    *status = 1;
    if (!into.empty()) {
        *failed = into_refusal(into, source);
        if (!failed->empty()) {
            *status = 2;
            return "";
        }
        if (mkdir(into.c_str(), 0775) == 0) return into;
        if (errno == EEXIST) *status = 2;
        *failed = errno == EEXIST ? "--into " + into + " already exists: a replay plays into a new world"
                                  : "cannot make " + into + ": " + std::strerror(errno);
        return "";
    }
    std::string pattern = temporary_root() + "/kestrel-replay-XXXXXX";
    if (mkdtemp(pattern.data())) return pattern;
    *failed = "cannot make a folder for the replay's world: " + std::string(std::strerror(errno));
    return "";
}

}  // namespace

ReplayWorld copy_starting_world(Replayer* replayer, const std::string& data_dir, const std::string& into) {
    const RecordingHeader& header = replayer->header;
    ReplayWorld copy;
    std::string source = world_path(data_dir, header.world);
    std::string disagrees = record_disagrees(header, source);
    if (!disagrees.empty()) return refuse(copy, 1, disagrees);
    std::string failed;
    int status = 0;
    copy.path = make_folder(into, source, &status, &failed);
    copy.kept = !into.empty();
    if (copy.path.empty()) return refuse(copy, status, failed);
    std::string chunks = chunks_dir_path(copy.path);
    if (mkdir(chunks.c_str(), 0775) != 0) return refuse(copy, 1, "cannot make " + chunks + ": " + std::strerror(errno));
    failed = copy_chunk_files(chunks_dir_path(source), chunks);
    if (!failed.empty()) return refuse(copy, 1, failed);
    WorldRecord record{header.seed, header.generator, WORLD_RECORD_FORMAT, utc_now()};
    if (!write_world_record(copy.path, record)) {
        return refuse(copy, 1, "cannot write " + world_record_path(copy.path) + ": " + std::strerror(errno));
    }
    std::vector<ChunkFileDigest> found;
    if (!digest_chunk_files(chunks, &found, &failed)) return refuse(copy, 1, "cannot read the copy's " + failed);
    std::string difference = first_difference(&replayer->stream, found);
    if (!difference.empty()) {
        return refuse(copy, 1, "the world " + source + " is not the one the recording began in: " + difference);
    }
    return copy;
}

// Does not look at kept: a caller that wants to keep an --into folder must test it first.
void remove_copy(const ReplayWorld& copy) {
    std::error_code ignored;
    fs::remove_all(copy.path, ignored);
}

namespace {

// A state hash as sixteen hex digits, as the recording's reader shows it.
std::string hash_text(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

void report_replay(const Replayer& replayer, const ReplayWorld& copy) {
    const RecordingSummary& recording = replayer.recorded;
    if (!copy.kept) remove_copy(copy);
    if (replayer.diverged) {
        fatal(1, Message::REPLAY_DIVERGES, replayer.expected.frame, hash_text(replayer.expected.hash),
              hash_text(replayer.replayed));
    }
    if (!replayer.unread.empty()) fatal(1, Message::REPLAY_CUT, replayer.path, replayer.frames, replayer.unread);
    unsigned long long frames = replayer.frames;
    unsigned long long hashes = replayer.hashes;
    if (frames < recording.frames) {
        std::printf("replay: ended at frame %llu of %llu, every hash so far equal (%llu)\n", frames,
                    static_cast<unsigned long long>(recording.frames), hashes);
    } else if (!recording.ended) {
        std::printf("replay: the recording is cut short; played its %llu whole frames, every hash equal (%llu)\n",
                    frames, hashes);
    } else {
        std::printf("replay: %llu frames, every hash equal (%llu)\n", frames, hashes);
    }
}

}  // namespace game
