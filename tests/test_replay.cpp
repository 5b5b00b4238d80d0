// Recorded sessions: recorded in the real game loop, replayed by the game as
// a player runs it, headless; a replay that goes another way says where, and
// a recording or a world it cannot trust is refused before anything is
// written.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "game/recording.h"
#include "game/replay.h"
#include "game/terrain.h"
#include "game_fixture.h"

namespace fs = std::filesystem;
using namespace game_test;
using game::Message;
using test_common::said;

namespace {

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::string text = text_of(path);
    return {text.begin(), text.end()};
}

GameRun replay(const std::string& recording, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--replay", recording, "--headless", "--data", "start"};
    args.insert(args.end(), more.begin(), more.end());
    return run_kestrel(args);
}

bool empty_folder(const std::string& path) {
    return fs::is_directory(path) && fs::is_empty(path);
}

// Every chunk file of the world with its bytes.
std::map<std::string, std::string> chunk_files(const std::string& world) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(world + "/chunks")) {
        files[entry.path().filename().string()] = text_of(entry.path().string());
    }
    return files;
}

constexpr const char* WORLD = "data/worlds/test_world";
constexpr int FRAMES = 160;  // hashes after frames 60 and 120, and at the end

class ReplayTest : public GameTest {
protected:
    // A walk over a meadow with a tree to collect, recorded in the real game
    // loop; the world as it was at the start kept in start/.
    void record() {
        write_meadow({{51, 9}});
        fs::copy("data", "start", fs::copy_options::recursive);
        Script script;
        script.unpaced = true;
        script.hold(KEY_D, 1, 41);  // to (51, 10), over the border into chunk (1, 0)
        script.tap(KEY_UP, 45);     // the tree at (51, 9)
        script.hold(KEY_S, 50, 100);
        script.hold(KEY_A, 110, 150);
        game::Options options;
        options.record = "walk.krec";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run_game(&script, FRAMES, options);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 51, y = 9}\n");
    }
};

// The input of the frame at index i (from 0) replaced, its run split.
void change_frame(game::Recording* recording, std::uint64_t i, const game::FrameInput& input) {
    std::vector<game::FrameRun> runs;
    std::uint64_t first = 0;
    for (const game::FrameRun& run : recording->runs) {
        if (i < first || i >= first + run.count) {
            runs.push_back(run);
        } else {
            if (i > first) runs.push_back(game::FrameRun{run.input, i - first});
            runs.push_back(game::FrameRun{input, 1});
            if (first + run.count > i + 1) runs.push_back(game::FrameRun{run.input, first + run.count - i - 1});
        }
        first += run.count;
    }
    recording->runs = runs;
}

game::Recording read(const std::string& path) {
    game::Recording recording;
    game::RecordingRead result = game::read_recording(path, &recording);
    EXPECT_TRUE(result.ok) << result.why;
    return recording;
}

}  // namespace

// Replayed headless into a kept copy, the walk makes the same chunk files to
// the byte and every hash agrees; with a frame's keys changed it goes
// another way, and says so at the next hash.
TEST_F(ReplayTest, ReplayMatchesItsRecordingAndNamesTheFirstHashThatDiffers) {
    record();
    game::Recording recording = read("walk.krec");
    ASSERT_TRUE(recording.ended);
    EXPECT_EQ(recording.frames, static_cast<std::uint64_t>(FRAMES));
    EXPECT_EQ(recording.hashes.size(), 3u);
    EXPECT_EQ(recording.header.chunk_files.size(), 63u);  // the meadow's

    GameRun same = replay("walk.krec", {"--into", "replayed"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "Collected Tree from Vec2i{x = 51, y = 9}\nreplay: 160 frames, every hash equal (3)\n");
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(chunk_files("replayed"), chunk_files(WORLD));
    EXPECT_TRUE(empty_folder("tmp"));

    // A window of another size changes nothing but the camera: a replay
    // that dropped it would agree all the same.
    game::FrameInput resized = keys({KEY_D});
    resized.resized = true;
    resized.width = 1000;
    resized.height = 600;
    game::Recording smaller = recording;
    smaller.header.width = 1000;
    struct Case {
        const char* name;
        game::Recording changed;
        std::uint64_t diverges_at;
    };
    auto changed_frame = [&](std::uint64_t frame, const game::FrameInput& input) {
        game::Recording changed = recording;
        change_frame(&changed, frame, input);  // index, from 0
        return changed;
    };
    const Case cases[] = {
        {"keys of frame 30", changed_frame(30, keys({KEY_W})), 60},
        {"keys of frame 59", changed_frame(59, keys({KEY_W})), 60},
        {"keys of frame 60", changed_frame(60, keys({KEY_W})), 120},
        {"keys of frame 100", changed_frame(100, keys({KEY_W})), 120},
        {"keys of frame 130", changed_frame(130, keys({KEY_W})), 160},
        {"a resize in frame 30, its keys kept", changed_frame(30, resized), 60},
        {"the window at the start", smaller, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("changed.krec", game::encode_recording(c.changed));
        GameRun run = replay("changed.krec");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test_common::message_names(run.err), std::vector<std::string>{"REPLAY_DIVERGES"});
        EXPECT_NE(run.err.find(" at frame " + std::to_string(c.diverges_at) + ": "), std::string::npos) << run.err;
        EXPECT_TRUE(empty_folder("tmp"));
    }
}

// In a window the replay plays the recording's keys, not the keyboard's;
// Escape still ends it.
TEST_F(ReplayTest, ReplayInAWindowTakesNoKeyButEscape) {
    record();
    Script script;
    script.unpaced = true;
    script.hold(KEY_W, 1, 98);
    script.tap(KEY_ESCAPE, 99);
    game::Options options;
    options.replay = "walk.krec";
    options.data = "start";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen("replay.out", "w", stdout)) _exit(127);
        run_game(&script, 1000, options);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(
        text_of("replay.out"),
        "Collected Tree from Vec2i{x = 51, y = 9}\nreplay: ended at frame 99 of 160, every hash so far equal (1)\n");
}

// A replay that cannot open its window ends the one fatal way, which removes
// the world it copied for itself.
TEST_F(ReplayTest, ReplayWithoutADisplayLeavesNoCopyBehind) {
    record();
    fs::create_directories("tmp");
    game::Options options;
    options.replay = "walk.krec";
    options.data = "start";
    EXPECT_EXIT(
        {
            raylib_test::reset();  // the recording's window
            setenv("TMPDIR", "tmp", 1);
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            game::main(options);
        },
        testing::ExitedWithCode(1), testing::Eq(test_common::said_here(Message::NO_WINDOW) + "\n"));
    EXPECT_TRUE(empty_folder("tmp"));
}

// A recording the game cannot trust is refused with one line and status 2
// before anything is made: no data folder, no copy, no world to keep.
TEST_F(ReplayTest, BadRecordingsAreRefusedBeforeAnythingIsWritten) {
    game::Recording good;
    good.header.generator = game::GENERATOR_VERSION;
    good.header.world = "test_world";
    good.header.seed = 5;
    good.header.width = 1280;
    good.header.height = 720;
    good.header.chunk_files = {{"0_0.chunk", 23572, 1}, {"1_0.chunk", 23572, 2}};
    good.runs = {{keys({KEY_D}), 60}, {keys({}, {KEY_UP}), 1}};
    good.hashes = {{60, 7}, {61, 8}};
    good.ended = true;
    const std::vector<std::uint8_t> bytes = game::encode_recording(good);
    const std::size_t body = bytes.size() - 2 * 9 - 2 * 4;
    auto edited = [&](std::size_t at, std::vector<std::uint8_t> with) {
        std::vector<std::uint8_t> b = bytes;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto with_header = [&](auto change) {
        game::Recording r = good;
        change(&r.header);
        return game::encode_recording(r);
    };
    auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size); };
    std::vector<std::uint8_t> garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    std::vector<std::uint8_t> trailing = bytes;
    trailing.push_back(game::FRAMES_RECORD);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* why;
    };
    const Case cases[] = {
        {"empty", {}, "the header is cut short"},
        {"garbage", garbage, "not a recording: no KESTREC at its start"},
        {"wrong magic", edited(0, {'k'}), "not a recording: no KESTREC at its start"},
        {"a newer format", edited(8, {3}), "format 3 is newer than this build reads (2)"},
        {"an earlier format", edited(8, {1}),
         "format 1 is of an earlier build, whose hashes this build cannot check (it reads 2); record the session "
         "again"},
        {"another generator", with_header([](game::RecordingHeader* h) { h->generator = 2; }),
         "it was recorded with terrain generator 2, and this build has generator 1"},
        {"a header cut in the world's name", cut(25), "the header is cut short"},
        {"a header cut in its chunk files", cut(body - 3), "the header is cut short"},
        {"a world name that is a path", with_header([](game::RecordingHeader* h) { h->world = "../x"; }),
         "the header's world name is no world's name"},
        {"no window", with_header([](game::RecordingHeader* h) { h->width = 0; }),
         "the header's window size is no window's"},
        {"a name that is no chunk file's", with_header([](game::RecordingHeader* h) { h->chunk_files[1].name = "x"; }),
         "the header names no chunk file: x"},
        {"chunk files out of order",
         with_header([](game::RecordingHeader* h) { std::swap(h->chunk_files[0], h->chunk_files[1]); }),
         "the header's chunk files are out of order at 0_0.chunk"},
        {"a chunk file named twice",
         with_header([](game::RecordingHeader* h) { h->chunk_files[1].name = "0_0.chunk"; }),
         "the header's chunk files are out of order at 0_0.chunk"},
        {"an unknown record", edited(body, {9}), "after frame 0: an unknown record (9)"},
        {"keys that are no keys", edited(body + 2, {0x80}), "after frame 0: keys that are no keys of the game"},
        {"a run past a hash", edited(body + 3, {61}), "after frame 0: a run of 61 frames, past a hash"},
        {"no hash after the 60th frame", edited(body + 4, {game::FRAMES_RECORD}), "after frame 60: no hash"},
        {"a hash where none is due", edited(body, {game::HASH_RECORD}), "after frame 0: a hash where none is due"},
        {"bytes after the end", trailing, "bytes after its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("bad.krec", c.bytes);
        GameRun run = replay("bad.krec", {"--into", "kept"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, said(Message::REPLAY_REFUSED, "bad.krec", c.why) + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists("start"));
        EXPECT_FALSE(fs::exists("kept"));
        EXPECT_TRUE(empty_folder("tmp"));
    }
    for (const char* path : {"no-such.krec", "tmp"}) {
        GameRun run = replay(path);
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_EQ(test_common::message_names(run.err), std::vector<std::string>{"REPLAY_REFUSED"});
        EXPECT_EQ(run.err.rfind(said(Message::REPLAY_REFUSED, path, ""), 0), 0u) << run.err;
    }
}

// A replay plays only the world its recording began in, and never writes
// over a file or into a world that is there.
TEST_F(ReplayTest, ReplayRefusesAnotherWorldAndWhatWouldBeWrittenOver) {
    record();
    fs::rename("start", "pristine");
    const std::string start = text_of("pristine/worlds/test_world/chunks/0_0.chunk");
    struct Case {
        const char* name;
        void (*change)();
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a changed chunk file",
         [] {
             std::fstream f("start/worlds/test_world/chunks/1_0.chunk",
                            std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f.put('\x07');
         },
         1,
         said(Message::REPLAY_WORLD_NOT_COPIED,
              "the world start/worlds/test_world is not the one the recording began in: 1_0.chunk is not as "
              "it was when the recording began") +
             "\n"},
        {"a chunk file gone", [] { fs::remove("start/worlds/test_world/chunks/-3_-3.chunk"); }, 1,
         said(Message::REPLAY_WORLD_NOT_COPIED,
              "the world start/worlds/test_world is not the one the recording began in: -3_-3.chunk is missing") +
             "\n"},
        {"a chunk file more",
         [] { fs::copy_file("start/worlds/test_world/chunks/0_0.chunk", "start/worlds/test_world/chunks/9_9.chunk"); },
         1,
         said(Message::REPLAY_WORLD_NOT_COPIED,
              "the world start/worlds/test_world is not the one the recording began in: 9_9.chunk was not "
              "there when the recording began") +
             "\n"},
        {"another seed",
         [] {
             std::ofstream("start/worlds/test_world/world.txt")
                 << "seed = 4\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";
         },
         1,
         said(Message::REPLAY_WORLD_NOT_COPIED,
              "the world start/worlds/test_world has the seed 4 and terrain generator 1; the recording began in "
              "one with the seed 10172020 and terrain generator 1") +
             "\n"},
        {"an --into that is there", [] { fs::create_directory("kept"); }, 2,
         said(Message::REPLAY_WORLD_NOT_COPIED, "--into kept already exists: a replay plays into a new world") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("start");
        fs::remove_all("kept");
        fs::copy("pristine", "start", fs::copy_options::recursive);
        c.change();
        GameRun run = replay("walk.krec", {"--into", "kept"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(empty_folder("tmp"));
        EXPECT_EQ(fs::exists("kept"), c.status == 2);
    }
    EXPECT_EQ(text_of("start/worlds/test_world/chunks/0_0.chunk"), start);

    const std::string kept = text_of("walk.krec");
    GameRun again = run_kestrel({"--record", "walk.krec"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, said(Message::RECORD_WOULD_REPLACE, "walk.krec") + "\n");
    EXPECT_EQ(text_of("walk.krec"), kept);
}

// A recording of any size is read as a stream: a 4 GB file is refused for
// its header, or for its first record, in the memory of a small one.
TEST_F(ReplayTest, HugeRecordingIsRefusedInBoundedMemory) {
    constexpr off_t SIZE = off_t{4} << 30;
    constexpr long MAX_PEAK_KB = 64 * 1024;
    game::RecordingHeader header;
    header.generator = game::GENERATOR_VERSION;
    header.world = "test_world";
    header.width = 1280;
    header.height = 720;
    std::vector<std::uint8_t> good_header;
    game::encode_header(header, &good_header);
    const std::string magic = game::RECORDING_MAGIC;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> start;  // then zeros, unwritten
        const char* why;
    };
    const Case cases[] = {
        {"zeros after its magic", {magic.begin(), magic.end()}, "format 0 is no format"},
        {"zeros after a good header", good_header, "after frame 0: an unknown record (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("huge.krec", c.start);
        ASSERT_EQ(truncate("huge.krec", SIZE), 0);
        GameRun run = replay("huge.krec");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, said(Message::REPLAY_REFUSED, "huge.krec", c.why) + "\n");
        // The largest of the children waited for, and this is all of them.
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        EXPECT_LT(children.ru_maxrss, MAX_PEAK_KB);
        fs::remove("huge.krec");
    }
}

// With its standard input and output closed, the game opens neither a file
// nor a socket where the lines it prints go: both are /dev/null while it
// plays, and the tree it collects leaves the world whole.
TEST_F(ReplayTest, ClosedStandardOutputTakesNoDescriptorOfTheGames) {
    record();
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int err = open("closed.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
        close_range(3, ~0u, 0);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        setenv("TMPDIR", "tmp", 1);
        const char* argv[] = {KESTREL_BINARY, "--replay", "walk.krec", "--data", "start", "--into", "kept", nullptr};
        execv(KESTREL_BINARY, const_cast<char**>(argv));
        _exit(127);
    }
    // Playing once the copy is locked; paced at 60 frames a second, the walk
    // lasts over two seconds, and the tree is collected in its first.
    const std::string proc_fds = "/proc/" + std::to_string(child) + "/fd/";
    auto link_of = [&](int fd) {
        std::error_code error;
        return fs::read_symlink(proc_fds + std::to_string(fd), error).string();
    };
    auto locked = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(proc_fds, error)) {
            if (fs::read_symlink(entry.path(), error) == fs::absolute("kept")) return true;
        }
        return false;
    };
    auto running = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running() && !locked() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(link_of(STDIN_FILENO), "/dev/null");
    EXPECT_EQ(link_of(STDOUT_FILENO), "/dev/null");
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running()) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text_of("closed.err");
    EXPECT_EQ(chunk_files("kept"), chunk_files(WORLD));
    for (const auto& [name, bytes] : chunk_files("kept")) EXPECT_EQ(bytes.size(), 23572u) << name;
}

// A recording cut anywhere in its body still reads, up to its last whole
// record, and writes back to just those bytes; cut in its header it is
// refused.
TEST_F(ReplayTest, RecordingCutAnywhereReadsUpToItsLastWholeRecord) {
    record();
    const std::vector<std::uint8_t> bytes = bytes_of("walk.krec");
    game::Recording whole = read("walk.krec");
    std::vector<std::uint8_t> header;
    game::encode_header(whole.header, &header);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        game::Recording cut;
        game::RecordingRead read = game::parse_recording(bytes.data(), size, &cut);
        if (size < header.size()) {
            EXPECT_FALSE(read.ok) << size;
            EXPECT_EQ(read.why, "the header is cut short") << size;
            continue;
        }
        ASSERT_TRUE(read.ok) << size << ": " << read.why;
        EXPECT_FALSE(cut.ended) << size;
        std::vector<std::uint8_t> again = game::encode_recording(cut);
        ASSERT_LE(again.size(), size);
        EXPECT_GT(again.size() + 11, size) << "more than a record lost at " << size;
        EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin())) << size;
    }
}

// Read from its file a block at a time, a recording many blocks long reads
// as it does from memory, records cut by the blocks' edges included; and
// read through once and back, its frames and hashes are counted alike.
TEST(RecordingStream, FileOfManyBlocksReadsAsFromMemory) {
    game::Recording made;
    made.header = {game::RECORDING_FORMAT, game::GENERATOR_VERSION, "test_world", 5, 1280, 720, {}};
    for (std::uint64_t second = 0; second < 10000; ++second) {
        made.runs.push_back({keys({KEY_D}), 7});
        game::FrameInput resized = keys({}, {KEY_UP});
        resized.resized = true;
        resized.width = 640 + static_cast<int>(second % 7);
        resized.height = 480;
        made.runs.push_back({resized, 1});
        made.runs.push_back({keys({KEY_W, KEY_A}), 52});
        made.hashes.push_back({60 * (second + 1), second * 0x9E3779B97F4A7C15ull});
    }
    made.hashes.push_back({60 * 10000, 1});
    made.ended = true;
    const std::vector<std::uint8_t> bytes = game::encode_recording(made);
    ASSERT_GT(bytes.size(), 4u << 16);
    char pattern[] = "/tmp/kestrel-stream-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    write_bytes(dir + "/long.krec", bytes);

    game::Recording from_file;
    game::RecordingRead read = game::read_recording(dir + "/long.krec", &from_file);
    ASSERT_TRUE(read.ok) << read.why;
    EXPECT_EQ(game::encode_recording(from_file), bytes);
    EXPECT_EQ(from_file.frames, 60u * 10000);

    game::RecordingStream stream;
    game::RecordingHeader header;
    ASSERT_TRUE(game::open_recording(dir + "/long.krec", &stream, &header).ok);
    game::RecordingSummary summary;
    ASSERT_TRUE(game::skim_recording(&stream, &summary).ok);
    EXPECT_EQ(summary.frames, 60u * 10000);
    EXPECT_EQ(summary.hashes, 10001u);
    EXPECT_TRUE(summary.ended);
    EXPECT_EQ(game::first_difference(&stream, {}), "");
    game::Record record;
    std::string why;
    ASSERT_EQ(game::next_record(&stream, &record, &why), game::RECORD_TAKEN);
    EXPECT_EQ(record.run.count, 7u);
    game::close_recording(&stream);
    fs::remove_all(dir);
}

// A resize is a frame's record of its own: the frames after it, keys alike,
// start a run again rather than vanish into it.
TEST(Recorder, FramesAfterAResizeAreARunOfTheirOwn) {
    auto resized = [](int width) {
        game::FrameInput input = keys({KEY_D});
        input.resized = true;
        input.width = width;
        input.height = 480;
        return input;
    };
    const game::FrameInput played[] = {keys({KEY_D}), resized(640), keys({KEY_D}), keys({KEY_D}),
                                       resized(800),  resized(900), keys({KEY_D})};
    char pattern[] = "/tmp/kestrel-recorder-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    game::Recorder recorder;
    ASSERT_TRUE(game::start_recording(
        &recorder, dir + "/r.krec", {game::RECORDING_FORMAT, game::GENERATOR_VERSION, "test_world", 5, 1280, 720, {}}));
    game::Player player = game::create_player(1280, 720);
    game::World world;
    for (const game::FrameInput& input : played) game::record_frame(&recorder, input, &player, &world);
    game::finish_recording(&recorder, &player, &world);
    game::Recording recording;
    game::RecordingRead read = game::read_recording(dir + "/r.krec", &recording);
    fs::remove_all(dir);
    ASSERT_TRUE(read.ok) << read.why;
    EXPECT_EQ(recording.frames, 7u);
    std::vector<std::pair<std::uint64_t, int>> runs;  // each run's frames, and the size it took (0 for none)
    for (const game::FrameRun& run : recording.runs) runs.emplace_back(run.count, run.input.width);
    const std::vector<std::pair<std::uint64_t, int>> expected = {{1, 0}, {1, 640}, {2, 0}, {1, 800}, {1, 900}, {1, 0}};
    EXPECT_EQ(runs, expected);
}

// Killed while it records, the game leaves a recording of its frames up to
// at most a second before the kill, which replays to its last whole frame.
TEST_F(ReplayTest, KilledRecordingReplaysToItsLastWholeFrame) {
    write_meadow({});
    fs::copy("data", "start", fs::copy_options::recursive);
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        Script script;
        script.hold(KEY_D, 1, 100000);
        game::Options options;
        options.record = "killed.krec";
        std::freopen("/dev/null", "w", stdout);
        run_game(&script, 1000000, options);
        _exit(0);
    }
    // The header is written at the start, then a second of frames at a time.
    auto grown_past = [&](std::uintmax_t size) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists("killed.krec") || fs::file_size("killed.krec") <= size) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    // Two seconds of frames at least, and so a hash, however busy the machine.
    ASSERT_TRUE(grown_past(0));
    ASSERT_TRUE(grown_past(fs::file_size("killed.krec")));
    ASSERT_TRUE(grown_past(fs::file_size("killed.krec")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    game::Recording killed = read("killed.krec");
    EXPECT_FALSE(killed.ended);
    EXPECT_GE(killed.frames, 60u);
    GameRun run = replay("killed.krec");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "replay: the recording is cut short; played its " + std::to_string(killed.frames) +
                           " whole frames, every hash equal (" + std::to_string(killed.hashes.size()) + ")\n");
}

// The hashes are part of the recording's format: a change to them makes
// every recording diverge, so they are pinned here until RECORDING_FORMAT
// changes. The state's does not depend on the order of the cache, nor on a
// chunk outside the window that stays cached only while its save is under
// way.
TEST(RecordingHashes, PinnedToTheFormatAndTakenOnlyFromWhatPlayDecides) {
    game::Player player = game::create_player(1280, 720);
    game::World forwards;
    game::World backwards;
    const game::Vec2i cached[] = {{0, 0}, {1, 0}, {-2, 2}};
    for (game::Vec2i pos : cached) forwards.chunks.emplace(pos, game::generate_chunk(pos.x, pos.y, 10172020));
    for (int i = 2; i >= 0; --i) {
        backwards.chunks.emplace(cached[i], game::generate_chunk(cached[i].x, cached[i].y, 10172020));
    }
    const std::uint64_t hash = game::state_hash(&player, &forwards);
    EXPECT_EQ(hash, 0x708a40b50e49f944ull) << std::hex << hash;
    EXPECT_EQ(game::state_hash(&player, &backwards), hash);
    forwards.chunks.emplace(game::Vec2i{3, 0}, game::generate_chunk(3, 0, 10172020));
    EXPECT_EQ(game::state_hash(&player, &forwards), hash);
    forwards.chunks.at({-2, 2}).tiles[31][31].is_tree ^= 1;
    EXPECT_NE(game::state_hash(&player, &forwards), hash);
    player.camera.offset = {500.0f, 300.0f};
    EXPECT_NE(game::state_hash(&player, &backwards), hash);
    player = game::create_player(1280, 720);
    player.mode = game::ATTACK;
    EXPECT_NE(game::state_hash(&player, &backwards), hash);

    char pattern[] = "/tmp/kestrel-digest-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/1_0.chunk") << "a chunk file's bytes";
    std::ofstream(dir + "/-1_0.chunk") << "";
    std::ofstream(dir + "/.1_0.chunk.tmp") << "a save under way";
    std::ofstream(dir + "/1_0.chunk.short") << "kept aside";
    std::vector<game::ChunkFileDigest> files;
    std::string failed;
    ASSERT_TRUE(game::digest_chunk_files(dir, &files, &failed)) << failed;
    fs::remove_all(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "-1_0.chunk");
    EXPECT_EQ(files[0].size, 0u);
    EXPECT_EQ(files[1].name, "1_0.chunk");
    EXPECT_EQ(files[1].size, 20u);
    EXPECT_EQ(files[0].hash, 0x054da51d73a4bd77ull) << std::hex << files[0].hash;
    EXPECT_EQ(files[1].hash, 0x601ceacbaecee16cull) << std::hex << files[1].hash;
}
