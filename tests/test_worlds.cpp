// Worlds of the player's own: the command line, the world record beside the
// chunk files, and the seed a world keeps for good.
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "game/messages.h"
#include "game/recording.h"
#include "game/store/chunk_format.h"
#include "game/store/chunk_io.h"
#include "game/store/world_record.h"
#include "game/store/world_seed.h"
#include "game/terrain.h"
#include "game_fixture.h"
#include "tools_fixture.h"
#include "world_fixture.h"

namespace fs = std::filesystem;
using namespace game_test;
using game::Message;
using test_common::said;
using test_common::said_here;

namespace {

// The first line the game printed: on standard output, or on standard
// error where standard output is empty.
std::string first_line(const GameRun& run) {
    // Only the stream that has text is read, so a run that wrote to both is judged by standard
    // output alone. With both empty, getline leaves the line empty and the caller compares against
    // "".
    std::istringstream text(run.out.empty() ? run.err : run.out);
    std::string line;
    std::getline(text, line);
    return line;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a game
// started next reads the whole text. An existing file is replaced. The folder must exist already,
// since opening a stream makes none.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The path is relative, so it holds only while the working folder stays the same. Its last part is
// the world the game plays when no --world is given, which is why many cases here name no world.
constexpr const char* WORLD = "data/worlds/test_world";

std::string record_text(std::int64_t seed, std::int64_t generator) {
    return "seed = " + std::to_string(seed) + "\ngenerator = " + std::to_string(generator) +
           "\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";
}

// A world an earlier build made: chunk files, no record.
void write_earlier_world() {
    // The one chunk is encoded just as generated_bytes does it, with the default seed, so the file
    // is what a game with that seed would write. No world.txt is written, and that absence is what
    // marks the world as an earlier build's.
    fs::create_directories(std::string(WORLD) + "/chunks");
    game::Chunk chunk = game::generate_chunk(0, 0, game::DEFAULT_WORLD_SEED);
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    std::ofstream(std::string(WORLD) + "/chunks/0_0.chunk", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// A missing file gives an empty vector instead of an error, so a comparison with generated bytes
// fails plainly. Stream buffer iterators take every byte as it is, where formatted reading would
// skip those that look like white space.
std::vector<std::uint8_t> chunk_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the bytes a chunk file should hold when it is freshly generated from this seed. Comparing
// them with a file on disk shows which seed a world was really generated from, without reading its
// record.
std::vector<std::uint8_t> generated_bytes(std::int64_t x, std::int64_t y, std::int64_t seed) {
    game::Chunk chunk = game::generate_chunk(x, y, seed);
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    return {image.begin(), image.end()};
}

}  // namespace

// Every option, each on its own, as a player types it.
TEST_F(GameTest, CommandLinesAreTakenOrRefusedWithOneLine) {
    // The usage text is spelled out here in full, so adding or renaming an option fails the help
    // and unknown-option cases until this copy is changed too.
    const std::string USAGE =
        "usage: kestrel [--world NAME] [--seed N] [--data DIR] [--controls FILE] [--resume | --record FILE | "
        "--replay FILE [--headless] [--benchmark] [--into DIR]] [--list] [--help] [--version]";
    // The recorded seed 5 is what the --seed 6 case collides with. The chunks folder stays empty
    // but has to exist, as chunks_link below points to it.
    fs::create_directories(std::string(WORLD) + "/chunks");
    write_text(std::string(WORLD) + "/world.txt", record_text(5, game::GENERATOR_VERSION));
    // The longest name a world may have, and one past it; --version after it
    // ends a run that took the name.
    const std::string longest_name(64, 'a');
    const std::string long_name(65, 'a');
    // A recording of no frames, begun in that world, and another world that
    // is only its record.
    game::Recording nothing;
    // The world name and seed agree with the record written above, so the replay cases built on
    // this file get as far as the check on where --into lies.
    nothing.header = {game::RECORDING_FORMAT, game::GENERATOR_VERSION, "test_world", 5, 1280, 720, {}};
    nothing.hashes = {{0, 0}};
    nothing.ended = true;
    std::vector<std::uint8_t> bytes = game::encode_recording(nothing);
    std::ofstream("nothing.krec", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::create_directories("data/worlds/other");
    write_text("data/worlds/other/world.txt", record_text(6, game::GENERATOR_VERSION));
    // Spelled out, chunks_link/sub lies outside every world, yet it resolves to a folder inside
    // test_world. The case using it passes only if links are followed before the paths are
    // compared.
    fs::create_directory_symlink("data/worlds/test_world/chunks", "chunks_link");
    // The message repeats --into as it was typed but names the world by its absolute path, so the
    // expected text is built from the current folder at run time.
    auto lies_in = [](const std::string& into, const std::string& world) {
        return said(Message::REPLAY_WORLD_NOT_COPIED, "--into " + into + " lies in the world at " +
                                                          (fs::current_path() / world).string() +
                                                          ": a replay plays into a new world of its own");
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    };
    // The --list header shows the name column following the longest name: test_world has 10
    // letters, so seed starts after 12 characters, but with no worlds it starts after 7.
    // 9223372036854775808 is one more than a signed 64-bit number holds. Neither a.krec nor b.krec
    // is made here, so those lines must be refused for their options alone, before any file is
    // opened.
    const Case cases[] = {
        {{"--help"}, 0, USAGE},
        {{"-h"}, 0, USAGE},
        {{"--version"}, 0, "kestrel 1.0.0 (terrain generator 1)"},
        {{"--list"}, 0, "world       seed                  chunk files         bytes  last change"},
        {{"--list", "--data=nowhere"}, 0, "world  seed                  chunk files         bytes  last change"},
        {{"--world"}, 2, said(Message::OPTION_NEEDS_VALUE, "--world")},
        {{"--world="}, 2, said(Message::OPTION_NEEDS_NAME, "--world", "")},
        {{"--world", "a/b"}, 2, said(Message::OPTION_NEEDS_NAME, "--world", "a/b")},
        {{"--world=.."}, 2, said(Message::OPTION_NEEDS_NAME, "--world", "..")},
        {{"--world", longest_name, "--version"}, 0, "kestrel 1.0.0 (terrain generator 1)"},
        {{"--world", long_name, "--version"}, 2, said(Message::OPTION_NEEDS_NAME, "--world", long_name)},
        {{"--seed", "ten"}, 2, said(Message::SEED_NOT_A_NUMBER, "ten")},
        {{"--seed=9223372036854775808"}, 2, said(Message::SEED_NOT_A_NUMBER, "9223372036854775808")},
        {{"--seed", "+5"}, 2, said(Message::SEED_NOT_A_NUMBER, "+5")},
        {{"--seed", "6"},
         2,
         said(Message::WORLD_SEED_REFUSED,
              "the world data/worlds/test_world has the seed 5, not 6; a world keeps the seed it was made with")},
        {{"--data"}, 2, said(Message::OPTION_NEEDS_VALUE, "--data")},
        {{"--frobnicate"}, 2, said(Message::UNKNOWN_OPTION, "--frobnicate", USAGE)},
        {{"somewhere"}, 2, said(Message::UNEXPECTED_ARGUMENT, "somewhere", USAGE)},
        {{"--record"}, 2, said(Message::OPTION_NEEDS_VALUE, "--record")},
        {{"--record="}, 2, said(Message::OPTION_NEEDS_FILE, "--record")},
        {{"--replay", "a.krec", "--record=b.krec"}, 2, said(Message::OPTIONS_EXCLUDE, "--record", "--replay")},
        {{"--replay=a.krec", "--world", "other"}, 2, said(Message::REPLAY_TAKES_WORLD)},
        {{"--seed=5", "--replay", "a.krec"}, 2, said(Message::REPLAY_TAKES_WORLD)},
        {{"--headless"}, 2, said(Message::ONLY_WITH_REPLAY, "--headless")},
        {{"--benchmark"}, 2, said(Message::ONLY_WITH_REPLAY, "--benchmark")},
        {{"--into", "elsewhere"}, 2, said(Message::ONLY_WITH_REPLAY, "--into")},
        {{"--replay", "a.krec", "--into="}, 2, said(Message::OPTION_NEEDS_FOLDER, "--into")},
        {{"--replay", "nothing.krec", "--into", "data/worlds/test_world/chunks/sub"},
         2,
         lies_in("data/worlds/test_world/chunks/sub", WORLD)},
        {{"--replay", "nothing.krec", "--into", "data/worlds/test_world/sub"},
         2,
         lies_in("data/worlds/test_world/sub", WORLD)},
        {{"--replay", "nothing.krec", "--into", "chunks_link/sub"}, 2, lies_in("chunks_link/sub", WORLD)},
        {{"--replay", "nothing.krec", "--into", "data/worlds/other/sub"},
         2,
         lies_in("data/worlds/other/sub", "data/worlds/other")},
        {{"--controls"}, 2, said(Message::OPTION_NEEDS_VALUE, "--controls")},
        {{"--controls="}, 2, said(Message::OPTION_NEEDS_FILE, "--controls")},
        {{"--resume", "--record=b.krec"}, 2, said(Message::OPTIONS_EXCLUDE, "--resume", "--record")},
        {{"--resume", "--replay=a.krec"}, 2, said(Message::OPTIONS_EXCLUDE, "--resume", "--replay")},
    };
    // Each case is a run of its own in the same folder, so no case may change the two worlds the
    // later ones rely on. A mismatch prints the arguments and the loop goes on.
    for (const Case& c : cases) {
        GameRun run = run_kestrel(c.args);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(first_line(run), c.first_line) << testing::PrintToString(c.args);
    }
}

TEST_F(GameTest, NewWorldKeepsTheSeedItWasMadeWith) {
    Script script;
    game::Options options;
    options.world = "seed-42";
    // The seed counts only while has_seed is set. Any number is a valid seed, zero and negatives
    // included, so no value of the seed itself could stand for "none asked".
    options.has_seed = true;
    options.seed = 42;
    testing::internal::CaptureStdout();
    run_game(&script, 2, options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data dir: data/worlds/seed-42 does not exist\n");
    const std::string chunk = "data/worlds/seed-42/chunks/0_0.chunk";
    // Comparing the whole file shows that the asked seed reached the generator, not merely the
    // record.
    EXPECT_EQ(chunk_file_bytes(chunk), generated_bytes(0, 0, 42));

    game::WorldRecord record;
    // The fields below mean something only if the record was read, so a failed read ends the test
    // here.
    ASSERT_EQ(game::read_world_record("data/worlds/seed-42", &record).status, game::RECORD_READ);
    EXPECT_EQ(record.seed, 42);
    EXPECT_EQ(record.generator, game::GENERATOR_VERSION);
    EXPECT_EQ(record.format, 1);
    // The time comes from the clock, so only its length is checked: a date of 10 characters, T, a
    // time of 8 and Z make 20.
    EXPECT_EQ(record.created.size(), 20u) << record.created;

    // Started again without a seed, the world goes on with its own.
    fs::remove(chunk);
    // With the chunk file gone, the second run has to generate it again. The seed can then come
    // only from world.txt, and any other seed would give different bytes.
    options.has_seed = false;
    run_game(&script, 2, options);
    EXPECT_EQ(chunk_file_bytes(chunk), generated_bytes(0, 0, 42));
}

TEST_F(GameTest, DataFolderCanBeMoved) {
    Script script;
    game::Options options;
    options.data = "elsewhere/kestrel";
    testing::internal::CaptureStdout();
    run_game(&script, 2, options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data dir: elsewhere/kestrel/worlds/test_world does not exist\n");
    EXPECT_TRUE(fs::exists("elsewhere/kestrel/worlds/test_world/chunks/0_0.chunk"));
    EXPECT_TRUE(fs::exists("elsewhere/kestrel/worlds/test_world/world.txt"));
    // Nothing may be left in the usual place, which would mean some path was still built without
    // the moved folder.
    EXPECT_FALSE(fs::exists("data"));
}

// A world folder that cannot be made stops the game as it always has, with
// the reason besides: the first folder on the way that could not be made.
TEST_F(GameTest, WorldFolderThatCannotBeMadeSaysWhy) {
    std::ofstream("plain") << "not a folder";
    // Here the folders on the way are fine and a plain file sits where the world's own folder
    // belongs, so the message must name the full path, unlike the case where plain already blocks
    // the first step.
    fs::create_directories("files/worlds");
    std::ofstream("files/worlds/test_world") << "not a folder";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;  // a pattern
    };
    // The reason for /proc is left open in the pattern because the system's wording for a refusal
    // there may differ, while a plain file in the way reliably gives "File exists".
    const Case cases[] = {
        {{"--data", "plain/kestrel"},
         "Data dir: plain/kestrel/worlds/test_world does not exist\n",
         "kestrel: error: World has invalid data_path\nkestrel: error: cannot make plain: File exists\n"},
        {{"--data", "/proc/kestrel"},
         "Data dir: /proc/kestrel/worlds/test_world does not exist\n",
         "kestrel: error: World has invalid data_path\nkestrel: error: cannot make /proc/kestrel: [^\n]+\n"},
        {{"--data", "files"},
         "Data dir: files/worlds/test_world does not exist\n",
         "kestrel: error: World has invalid data_path\nkestrel: error: cannot make files/worlds/test_world: File "
         "exists\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        GameRun run = run_kestrel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        // regex_match must cover the whole of standard error, so an extra line fails the case as
        // surely as a missing one.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    }
    // The files standing in the way must come through untouched: the game may neither replace nor
    // empty them to make room.
    EXPECT_EQ(text_of("plain"), "not a folder");
    EXPECT_EQ(text_of("files/worlds/test_world"), "not a folder");
}

// A read-only world folder with no record is played where the next start,
// finding no record either, takes the world for what it is: the seed and
// generator of an earlier build. With any other seed it would be lost, so
// the world is refused.
TEST_F(GameTest, ReadOnlyWorldWithoutARecordIsPlayedOnlyWhereNoSeedIsLost) {
    // The permission bits set below do not hold back root, so the body runs without privileges.
    // The game's binary is copied first, to a place such a user can reach.
    const std::string binary = tools_test::reachable_copy(KESTREL_BINARY);
    world_test::run_unprivileged([this, &binary] {
        for (const char* world : {WORLD, "data/worlds/seed-42"}) {
            // The chunks folder is made before its parent loses write permission, and keeps its
            // own. Chunk files can therefore still be saved, while world.txt and player.txt, which
            // belong in the parent, cannot.
            fs::create_directories(std::string(world) + "/chunks");
            fs::permissions(world, fs::perms::owner_read | fs::perms::owner_exec);
        }
        Script script;
        // The first start leaves a chunk file but no record, so the second meets a slightly
        // different world. Both must choose the same seed, give the same warnings and keep the
        // same chunk.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            testing::internal::CaptureStderr();
            run_game(&script, 2);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      said_here(Message::PLAYED_WITHOUT_RECORD, "data/worlds/test_world/world.txt", "Permission denied",
                                10172020, 1) +
                          "\n" +
                          said_here(Message::PLACE_NOT_KEPT, "data/worlds/test_world/player.txt", "Permission denied") +
                          "\n");
            EXPECT_EQ(chunk_file_bytes(std::string(WORLD) + "/chunks/0_0.chunk"),
                      generated_bytes(0, 0, game::DEFAULT_WORLD_SEED));
        }
        EXPECT_FALSE(fs::exists(std::string(WORLD) + "/world.txt"));

        // Seed 42 could not be written down, and the next start would take the world for one with
        // the default seed. The game therefore stops with status 1, and the empty chunks folder
        // shows it did so before saving any terrain.
        GameRun refused = run_kestrel({"--world", "seed-42", "--seed", "42"}, binary);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  said(Message::SEED_NOT_KEPT, "data/worlds/seed-42/world.txt", "Permission denied") + "\n");
        EXPECT_TRUE(fs::is_empty("data/worlds/seed-42/chunks"));
    });
}

// A world made by an earlier build is taken as what it is, once, and
// recorded so; its chunk files are left as they are.
TEST_F(GameTest, WorldOfAnEarlierBuildGetsItsRecord) {
    write_earlier_world();
    const std::vector<std::uint8_t> before = chunk_file_bytes(std::string(WORLD) + "/chunks/0_0.chunk");
    // Its seed is the earlier builds' one; any other asked for is refused.
    const std::int64_t asked = 6;
    // The seed is chosen here without starting a game. Failure 2 is also the exit status of the
    // command line that asks for seed 6 in a world of seed 5.
    game::WorldSeed refused = game::choose_world_seed(WORLD, game::GENERATOR_VERSION, &asked, game::DEFAULT_WORLD_SEED);
    EXPECT_EQ(refused.failure, 2);
    EXPECT_EQ(refused.message,
              "the world data/worlds/test_world has the seed 10172020, not 6; a world keeps the seed it was made with");
    // A refusal must not write a record, or the run below would find one and no longer treat the
    // world as an earlier build's.
    EXPECT_FALSE(fs::exists(std::string(WORLD) + "/world.txt"));
    Script script;
    testing::internal::CaptureStderr();
    run_game(&script, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              said_here(Message::EARLIER_BUILD_RECORDED, "data/worlds/test_world", "world.txt", 10172020, 1) + "\n");
    // The first 51 characters are fixed: 16 for the seed line, 14 for the generator, 11 for the
    // format and 10 for "created = ". The time after them depends on the clock.
    EXPECT_EQ(text_of(std::string(WORLD) + "/world.txt").substr(0, 51),
              "seed = 10172020\ngenerator = 1\nformat = 1\ncreated = ");
    EXPECT_EQ(chunk_file_bytes(std::string(WORLD) + "/chunks/0_0.chunk"), before);
    // The second start finds the record the first one wrote, so the notice must not appear again.
    testing::internal::CaptureStderr();
    run_game(&script, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A record the game cannot trust ends it before anything is written.
TEST_F(GameTest, WorldWhoseRecordCannotBeTrustedIsNotPlayed) {
    struct Case {
        const char* name;
        std::string record;
        const char* message;  // a pattern, after the line's prefix
    };
    // Each message is searched for as a pattern from the start of standard error, so it may stop
    // before the line does. Those ending in $ must also match the end of the output. An empty
    // record stands for a folder in place of the file.
    const Case cases[] = {
        {"another generator", record_text(5, 2),
         "the world data/worlds/test_world was made by terrain generator 2, and this build has generator 1;"},
        {"a line that is no key and value", "seed = 5\ngenerator = 1\nformat 1\n",
         "data/worlds/test_world/world.txt is damaged at line 3: a line that is no \"key = value\", so the "
         "world's seed is not known\n$"},
        {"a seed that is no number", "seed = five\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n",
         "data/worlds/test_world/world.txt is damaged at line 1: the seed \"five\" is not one"},
        {"no seed", "generator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n",
         "data/worlds/test_world/world.txt is damaged: no line gives the seed"},
        {"a newer format", "seed = 5\ngenerator = 1\nformat = 2\ncreated = 2026-12-24T07:33:41Z\n",
         "data/worlds/test_world/world.txt is damaged at line 3: format 2 is newer than this build reads"},
        // The second value one this build refuses, so that taking it ends the game too.
        {"a key given twice", record_text(5, 1) + "generator = 2\n",
         "data/worlds/test_world/world.txt is damaged at line 5: a key given twice, so the world's seed is "
         "not known\n$"},
        {"a directory", "", "cannot read data/worlds/test_world/world.txt: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh world, so nothing an earlier case left behind can decide
        // the outcome.
        fs::remove_all("data");
        write_earlier_world();
        if (c.record.empty()) {
            fs::create_directory(std::string(WORLD) + "/world.txt");
        } else {
            write_text(std::string(WORLD) + "/world.txt", c.record);
        }
        // EXPECT_EXIT runs the game in a child process, so its exit does not end the tests. Files
        // the child writes do stay on disk, which lets the next check look for them.
        EXPECT_EXIT(game::main(), testing::ExitedWithCode(1),
                    "^" + std::string(game::program_name()) + ": error: " + c.message);
        // Chunk 0_0 is there from the start, so a neighbour that write_earlier_world does not make
        // is looked for instead.
        EXPECT_FALSE(fs::exists(std::string(WORLD) + "/chunks/0_1.chunk"));
    }
}

TEST_F(GameTest, ListShowsEveryWorldWithItsSeedFilesAndLastChange) {
    write_earlier_world();
    fs::create_directories("data/worlds/mine/chunks");
    write_text("data/worlds/mine/world.txt", record_text(-42, 1));
    // The last change is the newest file's, whichever is read first.
    const std::pair<const char*, std::time_t> files[] = {{"0_0.chunk", 1798097621}, {"-1_0.chunk", 1735787045}};
    for (const auto& [name, time] : files) {
        const std::string path = std::string("data/worlds/mine/chunks/") + name;
        // Two files of 23572 bytes make the 47144 in the expected line. Their content is only
        // filler, so the listing has to work from names and sizes without decoding a chunk.
        std::ofstream(path) << std::string(23572, 'x');
        // The times are set after the stream has closed, since writing would move them again. The
        // first entry is the access time and the second the modification time; 1798097621 is
        // 2026-12-24T07:33:41Z.
        const timeval times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
    // Counting this file would give 3 files and 47155 bytes, so the expected line also shows that
    // only chunk files are counted.
    std::ofstream("data/worlds/mine/chunks/notes.txt") << "not a chunk";
    // A folder with neither record nor chunks is listed as "new" with no last change, while
    // test_world, which has a chunk but no record, is listed as "no record".
    fs::create_directories("data/worlds/empty");
    GameRun run = run_kestrel({"--list"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> lines;
    std::istringstream out(text_of("run.out"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // The header and three worlds make four lines. A wrong count ends the test before the lines
    // are indexed, and the indexes rely on the worlds being sorted by name.
    ASSERT_EQ(lines.size(), 4u) << text_of("run.out");
    EXPECT_EQ(lines[1], "empty       new                             0             0  -");
    EXPECT_EQ(lines[2], "mine        -42                             2         47144  2026-12-24T07:33:41Z");
    // The comparison stops at 61 characters, just before the last change, because this chunk file
    // was written moments ago and its time differs on every run.
    EXPECT_EQ(lines[3].substr(0, 61), "test_world  no record                       1         23572  ");
}

// The generator's output is pinned to its version: any change to what it
// makes fails here until GENERATOR_VERSION changes with it.
TEST(GeneratorVersion, GoldenDigestOfGeneratedChunks) {
    std::uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a over the chunks' files
    // Four seeds with eight chunks each give 32 chunks. The digest depends on the order of the
    // bytes, so reordering the seeds or the loops changes it even if the generator does not.
    for (std::int64_t seed : {std::int64_t{10172020}, std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}}) {
        for (std::int64_t i = -4; i < 4; ++i) {
            // The coordinates run from (-148, 53) at i = -4 to (111, -38) at i = 3, so both signs
            // are covered on both axes. The bytes are those of the encoded file, so a change in
            // the chunk format alters the digest as well.
            for (const std::uint8_t byte : generated_bytes(i * 37, i * -13 + 1, seed)) {
                // The multiplication is meant to overflow: unsigned 64-bit arithmetic wraps, and
                // the hash is defined that way.
                digest = (digest ^ byte) * 0x100000001b3ull;
            }
        }
    }
    // Version and digest are pinned side by side, so a deliberate change to the generator has to
    // update both. On a mismatch the new digest is printed in hexadecimal.
    EXPECT_EQ(game::GENERATOR_VERSION, 1);
    EXPECT_EQ(digest, 0x9209bb4e561b2d18ull) << std::hex << digest;
}
