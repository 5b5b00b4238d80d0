// kestrel-check on a world holding one of everything it looks for.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <utility>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "tools_fixture.h"
#include "world_fixture.h"

using namespace world_test;
using tools_test::run_tool;

namespace {

using Finding = std::pair<std::string, std::string>;  // file, kind

// The chunk as the terrain generator makes it from the test seed. What the tool reports as changed
// by play is measured against this.
game::Chunk fresh(std::int64_t x, std::int64_t y) {
    return game::generate_chunk(x, y, SEED);
}

// The exact bytes of a chunk file, so that tests can both write them and compare files with them.
std::vector<std::uint8_t> encoded(const game::Chunk& chunk) {
    game::ChunkImage image;
    game::encode_chunk(&chunk, &image);
    return {image.begin(), image.end()};
}

// A tree of the chunk collected, as the game collects one.
game::Vec2i collect_a_tree(game::Chunk* chunk) {
    // The scan order is fixed, so the same chunk gives up the same tree each time. With no tree
    // the test is marked as failed but runs on.
    for (int lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            if (chunk->tiles[lx][ly].is_tree) {
                chunk->tiles[lx][ly] = game::nothing_tile;
                return {lx, ly};
            }
        }
    }
    ADD_FAILURE() << "no tree in the chunk";
    return {};
}

// The findings of one kind of line ("problem" or "note") of the text report.
std::set<Finding> findings(const std::string& report, const std::string& prefix) {
    std::set<Finding> found;
    for (const std::string& line : tools_test::lines_of(report)) {
        std::smatch m;
        // A line such as "problem: 2_0.chunk: short: ..." gives {"2_0.chunk", "short"}; lines of
        // any other shape are passed over. The set folds repeated findings into one, which is why
        // the tests also check the printed total.
        if (std::regex_match(line, m, std::regex(prefix + ": ([^:]+): ([a-z-]+): .*"))) found.insert({m[1], m[2]});
    }
    return found;
}

// The findings listed under a key of the JSON report.
std::set<Finding> json_findings(const std::string& report, const std::string& key) {
    std::size_t start = report.find("\"" + key + "\": [");
    // The list is cut off at the first closing bracket after the key, so no text inside the list
    // may contain one. A report without the key makes substr throw, which fails the test rather
    // than giving an empty set.
    std::size_t end = report.find(']', start);
    std::string list = report.substr(start, end - start);
    std::set<Finding> found;
    // Relies on "kind" following "file" directly in each object; whatever comes after those two is
    // ignored.
    std::regex item("\\{\"file\": \"([^\"]+)\", \"kind\": \"([a-z-]+)\"");
    for (auto m = std::sregex_iterator(list.begin(), list.end(), item); m != std::sregex_iterator(); ++m) {
        found.insert({(*m)[1], (*m)[2]});
    }
    return found;
}

class CheckTool : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        make_world();
    }

    // Runs the tool on the world that SetUp made, found by the tool's default path unless the
    // arguments say otherwise.
    tools_test::ToolRun check(std::vector<std::string> args = {}) { return run_tool(KESTREL_CHECK, args); }
};

// One chunk changed by play (a collected tree), one damaged file of each
// kind, a stray temporary, a copy kept aside and a foreign file.
struct FixtureWorld {
    std::vector<std::uint8_t> changed;  // the bytes of 0_0.chunk
    std::vector<std::uint8_t> pending;  // of the save of 13_0.chunk a game left on its way
    game::Vec2i tree_of_1_0;            // collected
};

FixtureWorld write_fixture_world() {
    FixtureWorld world;
    game::Chunk changed = fresh(0, 0);
    collect_a_tree(&changed);
    world.changed = encoded(changed);
    write_bytes(chunk_path(0, 0), world.changed);
    write_bytes(chunk_path(6, 0), encoded(fresh(6, 0)));

    std::vector<std::uint8_t> short_file = encoded(fresh(2, 0));
    short_file.resize(100);
    write_bytes(chunk_path(2, 0), short_file);
    // Long, and holding a change of its own that the fix keeps.
    game::Chunk long_chunk = fresh(3, 0);
    collect_a_tree(&long_chunk);
    std::vector<std::uint8_t> long_file = encoded(long_chunk);
    long_file.insert(long_file.end(), 10, 0xAB);
    write_bytes(chunk_path(3, 0), long_file);
    // Long and damaged besides.
    game::Chunk long_and_bad = fresh(12, 0);
    long_and_bad.biome_id = -1;
    std::vector<std::uint8_t> long_and_bad_file = encoded(long_and_bad);
    long_and_bad_file.push_back(0);
    write_bytes(chunk_path(12, 0), long_and_bad_file);
    game::Chunk moved = fresh(4, 0);
    moved.pos = {9, 9};
    write_bytes(chunk_path(4, 0), encoded(moved));
    game::Chunk bad_type = fresh(5, 0);
    bad_type.tiles[3][4].type = static_cast<game::TileType>(7);
    write_bytes(chunk_path(5, 0), encoded(bad_type));
    // One bad byte beside the player's work, which the fix keeps.
    game::Chunk bad_flag = fresh(1, 0);
    world.tree_of_1_0 = collect_a_tree(&bad_flag);
    bad_flag.tiles[0][1].is_tree = 2;
    write_bytes(chunk_path(1, 0), encoded(bad_flag));
    game::Chunk bad_biome = fresh(7, 0);
    bad_biome.biome_id = 9;
    write_bytes(chunk_path(7, 0), encoded(bad_biome));
    mkdir(chunk_path(8, 0).c_str(), 0775);
    write_bytes(chunk_path(9, 0), encoded(fresh(9, 0)));
    chmod(chunk_path(9, 0).c_str(), 0);

    // A save an earlier build left, of no known boot, and one a game killed
    // in this boot left on its way, whole.
    write_bytes(std::string(CHUNKS_DIR) + "/.10_0.chunk.tmp", {1, 2, 3});
    game::Chunk pending = fresh(13, 0);
    collect_a_tree(&pending);
    world.pending = encoded(pending);
    write_bytes(game::temporary_path(chunk_path(13, 0), game::this_boot_id(), 5), world.pending);
    // The version a save's rename replaced, held until the folder's flush:
    // never read, whatever it holds, and let go of by --fix.
    write_bytes(game::replaced_path(chunk_path(6, 0), game::this_boot_id(), 2), {1, 2, 3});
    write_bytes(std::string(CHUNKS_DIR) + "/11_0.chunk.short", {1, 2, 3});
    write_bytes(std::string(CHUNKS_DIR) + "/notes.txt", {'h', 'i'});
    // A chunk file's bytes under a name the game never reads: not a chunk
    // file of its own, so nothing for --fix to do.
    write_bytes(std::string(CHUNKS_DIR) + "/01_0.chunk", std::vector<std::uint8_t>(100, 0));
    return world;
}

// Eleven findings in ten files, since 12_0.chunk has two. The number must agree with the "problems
// found" line below.
const std::set<Finding> FIXTURE_PROBLEMS = {
    {"2_0.chunk", "short"},       {"3_0.chunk", "long"},       {"4_0.chunk", "position"},
    {"5_0.chunk", "tile"},        {"1_0.chunk", "tile"},       {"7_0.chunk", "biome"},
    {"8_0.chunk", "not-regular"}, {"9_0.chunk", "unreadable"}, {".10_0.chunk.tmp", "temporary"},
    {"12_0.chunk", "long"},       {"12_0.chunk", "biome"},
};

const std::set<Finding> FIXTURE_NOTES = {{"11_0.chunk.short", "kept-aside"},
                                         {"notes.txt", "foreign"},
                                         {"01_0.chunk", "foreign"},
                                         {"world.txt", "record"},
                                         {game::temporary_path("13_0.chunk", game::this_boot_id(), 5), "pending"},
                                         {game::replaced_path("6_0.chunk", game::this_boot_id(), 2), "pending"}};

// A message as a JSON string: its quotes and backslashes escaped.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Looks for a whole line, so "problems found: 11" does not match "problems found: 11 (11 fixed)".
bool has_line(const std::string& report, const std::string& line) {
    std::vector<std::string> lines = tools_test::lines_of(report);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The unreadable file needs permissions that bind, so the whole case runs
// as an ordinary user.
TEST_F(CheckTool, ReportsExactlyWhatIsWrongAndFixLeavesACleanWorld) {
    const std::string check = tools_test::reachable_copy(KESTREL_CHECK);
    run_unprivileged([&] {
        FixtureWorld world = write_fixture_world();

        tools_test::ToolRun report = run_tool(check, {});
        EXPECT_EQ(report.status, 1) << report.err;
        EXPECT_EQ(findings(report.out, "problem"), FIXTURE_PROBLEMS) << report.out;
        EXPECT_EQ(findings(report.out, "note"), FIXTURE_NOTES) << report.out;
        EXPECT_TRUE(has_line(report.out, "files: 17 (11 chunk files)")) << report.out;
        EXPECT_TRUE(has_line(report.out, "chunks changed by play: 1 (1 tiles)")) << report.out;
        EXPECT_TRUE(has_line(report.out, "problems found: 11")) << report.out;

        tools_test::ToolRun json = run_tool(check, {"--json"});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json_findings(json.out, "problems"), FIXTURE_PROBLEMS) << json.out;
        EXPECT_EQ(json_findings(json.out, "notes"), FIXTURE_NOTES) << json.out;
        EXPECT_NE(json.out.find("\"files\": 17,"), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("{\"file\": \"0_0.chunk\", \"x\": 0, \"y\": 0, \"tiles\": 1}"), std::string::npos);
        EXPECT_NE(json.out.find("\"tiles_changed\": 1,"), std::string::npos);

        tools_test::ToolRun fix = run_tool(check, {"--fix"});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        EXPECT_TRUE(has_line(fix.out, "problems found: 11 (11 fixed)")) << fix.out;

        tools_test::ToolRun after = run_tool(check, {});
        EXPECT_EQ(after.status, 0) << after.out;
        EXPECT_TRUE(findings(after.out, "problem").empty()) << after.out;
        // The files with wrong values were repaired with the player's work
        // in them kept: the long file's change and the tree beside the bad
        // byte.
        EXPECT_TRUE(has_line(after.out, "chunks changed by play: 4 (4 tiles)")) << after.out;
        EXPECT_EQ(read_bytes(chunk_path(0, 0)), world.changed);
        EXPECT_EQ(read_bytes(chunk_path(13, 0)), world.pending);
        game::Chunk repaired;
        game::ChunkImage image;
        ASSERT_EQ(game::read_chunk_file(chunk_path(1, 0), &image).status, game::CHUNK_WHOLE);
        game::decode_chunk(image, &repaired);
        EXPECT_TRUE(game::tiles_equal(repaired.tiles[world.tree_of_1_0.x][world.tree_of_1_0.y], game::nothing_tile));
        EXPECT_TRUE(game::tiles_equal(repaired.tiles[0][1], fresh(1, 0).tiles[0][1]));
        std::set<Finding> kept = FIXTURE_NOTES;
        kept.erase({game::temporary_path("13_0.chunk", game::this_boot_id(), 5), "pending"});
        kept.erase({game::replaced_path("6_0.chunk", game::this_boot_id(), 2), "pending"});
        kept.insert({chunk_name(10, 0) + ".unflushed", "kept-aside"});
        kept.insert({chunk_name(2, 0) + ".short", "kept-aside"});
        for (int x : {1, 3, 4, 5, 7, 8, 9, 12}) kept.insert({chunk_name(x, 0) + ".damaged", "kept-aside"});
        EXPECT_EQ(findings(after.out, "note"), kept) << after.out;
        EXPECT_FALSE(file_exists(chunk_path(8, 0)));
        EXPECT_FALSE(file_exists(chunk_path(9, 0)));
        EXPECT_FALSE(file_exists(std::string(CHUNKS_DIR) + "/.10_0.chunk.tmp"));
    });
}

// A chunk file's name may hold a link or no file at all. The game reads
// through a link, so the tool judges what it names; what is no regular file
// it names for what it is, and it never waits on a FIFO.
TEST_F(CheckTool, LinksAreJudgedByWhatTheyName) {
    const std::string outside = std::filesystem::absolute("outside").string();
    mkdir(outside.c_str(), 0775);
    game::Chunk changed = fresh(0, 0);
    collect_a_tree(&changed);
    write_bytes(outside + "/changed", encoded(changed));
    write_bytes(outside + "/short", std::vector<std::uint8_t>(100, 0));
    mkfifo((outside + "/fifo").c_str(), 0644);
    symlink((outside + "/changed").c_str(), chunk_path(0, 0).c_str());
    symlink((outside + "/nothing").c_str(), chunk_path(1, 0).c_str());
    symlink((outside + "/short").c_str(), chunk_path(2, 0).c_str());
    symlink((outside + "/fifo").c_str(), chunk_path(3, 0).c_str());
    symlink(outside.c_str(), chunk_path(4, 0).c_str());
    mkfifo(chunk_path(5, 0).c_str(), 0644);

    tools_test::ToolRun run = check();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::set<Finding> problems = {{"2_0.chunk", "short"},
                                        {"3_0.chunk", "not-regular"},
                                        {"4_0.chunk", "not-regular"},
                                        {"5_0.chunk", "not-regular"}};
    EXPECT_EQ(findings(run.out, "problem"), problems) << run.out;
    std::set<Finding> links = {{"world.txt", "record"}};
    for (int x = 0; x < 5; ++x) links.insert({chunk_name(x, 0), "link"});
    EXPECT_EQ(findings(run.out, "note"), links) << run.out;
    EXPECT_TRUE(has_line(run.out, "chunks changed by play: 1 (1 tiles)")) << run.out;
}

// The steps of a repair's write-back, each a call on a file in the chunks
// directory: the original linked aside, the temporary written, flushed,
// renamed over it, the directory flushed. After a kill at any of them the
// next --fix finishes the work, its own temporary included.
const char* const WRITE_BACK_STEPS[] = {"link:1", "write:1", "fsync:1", "rename:1", "fsync:2"};

TEST_F(CheckTool, KillAtAnyStepOfARepairLeavesTheOldFileOrTheRepairedOne) {
    game::Chunk damaged = fresh(1, 0);
    game::Vec2i tree = collect_a_tree(&damaged);
    damaged.tiles[0][1].is_tree = 2;
    // The expected result differs from the damaged chunk in one tile: the bad one is generated
    // afresh, while the collected tree stays collected.
    game::Chunk repaired = damaged;
    repaired.tiles[0][1] = fresh(1, 0).tiles[0][1];
    for (const char* step : WRITE_BACK_STEPS) {
        SCOPED_TRACE(step);
        // Each step gets its own world, so nothing left behind by one killed run can help or
        // hinder the next.
        enter_fresh_directory();
        make_world();
        write_bytes(chunk_path(1, 0), encoded(damaged));
        // Names a call and which occurrence of it to stop before: "fsync:2" is the second fsync,
        // the one on the directory. The variable is set around the one run that is meant to die.
        setenv("KESTREL_KILL_BEFORE", step, 1);
        tools_test::ToolRun killed = run_tool(KESTREL_CHECK_KILL, {"--fix"});
        unsetenv("KESTREL_KILL_BEFORE");

        // A tool that ends by itself has a status of 0 or more, so -1 tells that it was killed.
        // Without this check a misspelt step would pass unnoticed.
        EXPECT_EQ(killed.status, -1) << "the step was never reached";
        std::vector<std::uint8_t> now = read_bytes(chunk_path(1, 0));
        // By the order of the steps, the old bytes are expected up to the kill before the rename
        // and the repaired ones after it. What must not appear is a missing or half-written file.
        EXPECT_TRUE(now == encoded(damaged) || now == encoded(repaired));
        // A second run has to finish the job from either state, whatever the killed one left lying
        // about.
        EXPECT_EQ(check({"--fix"}).status, 0);
        EXPECT_EQ(read_bytes(chunk_path(1, 0)), encoded(repaired));
        // The bytes on disk were just found equal to this chunk, so the check on the tile holds
        // for the file as well.
        EXPECT_TRUE(game::tiles_equal(repaired.tiles[tree.x][tree.y], game::nothing_tile));
    }
}

// The record beside the chunk files tells the seed they are held against.
TEST_F(CheckTool, RecordGivesTheSeedAndFilesOfAnotherSeedAreSaid) {
    struct Case {
        const char* name;
        const char* record;  // nullptr: none
        std::vector<std::string> args;
        int status;
        std::string first_line;
        std::set<Finding> problems;
    };
    const std::string record_42 = "seed = 42\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";
    const std::string record_own = "seed = 10172020\ngenerator = 1\nformat = 1\ncreated = 2026-12-24T07:33:41Z\n";
    const Case cases[] = {
        {"the world's own record", record_own.c_str(), {}, 0, "world: data/worlds/test_world (seed 10172020)", {}},
        {"no record", nullptr, {}, 0, "world: data/worlds/test_world (seed 10172020)", {}},
        {"a record of another seed than the files'",
         record_42.c_str(),
         {},
         1,
         "world: data/worlds/test_world (seed 42)",
         {{"world.txt", "seed"}}},
        {"a seed given against the record",
         record_own.c_str(),
         {"--seed", "42"},
         2,
         "kestrel-check: error: the world data/worlds/test_world has the seed 10172020, not 42; a world keeps the seed "
         "it "
         "was made with",
         {}},
        {"a damaged record",
         "seed = 1\n",
         {},
         1,
         "world: data/worlds/test_world (seed not known)",
         {{"world.txt", "record"}}},
        {"a damaged record and a seed given",
         "seed = 1\n",
         {"--seed", "10172020"},
         1,
         "world: data/worlds/test_world (seed 10172020)",
         {{"world.txt", "record"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter_fresh_directory();
        make_world();
        for (std::int64_t i = 0; i < 8; ++i) write_bytes(chunk_path(i * 9, -i * 7), encoded(fresh(i * 9, -i * 7)));
        if (c.record) write_bytes(std::string(WORLD_DIR) + "/world.txt", {c.record, c.record + std::strlen(c.record)});
        tools_test::ToolRun run = check(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::vector<std::string> lines = tools_test::lines_of(run.out.empty() ? run.err : run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(findings(run.out, "problem"), c.problems) << run.out;
    }
}

TEST_F(CheckTool, FixWaitsForTheGameToCloseTheWorld) {
    std::vector<std::uint8_t> short_file(100, 0);
    write_bytes(chunk_path(2, 0), short_file);
    game::World game_world = make_world();
    ASSERT_EQ(game::lock_world(&game_world), game::LOCKED);
    std::vector<std::string> before = list_dir(CHUNKS_DIR);

    tools_test::ToolRun fix = check({"--fix"});
    EXPECT_EQ(fix.status, 1);
    EXPECT_NE(fix.err.find("close it before --fix"), std::string::npos) << fix.err;
    EXPECT_EQ(list_dir(CHUNKS_DIR), before);
    tools_test::ToolRun json = check({"--fix", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              "{\n  \"error\": \"a game has data/worlds/test_world open; close it before --fix\",\n  "
              "\"status\": 1\n}\n");

    game::close_world(&game_world);
    EXPECT_EQ(check({"--fix"}).status, 0);
    EXPECT_TRUE(file_exists(chunk_path(2, 0) + ".short"));
}

std::string output_of(const std::string& command) {
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    // Empty when the command cannot be started, and the command's exit status is dropped. Callers
    // therefore have to look for text that must be there before they trust that something else is
    // absent.
    if (!pipe) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// The tools link the world library and no window layer: kestrel-check no SDL
// at all, kestrel-map only SDL2_image, for the atlas.
TEST(ToolLinks, NoToolLinksTheWindowLayer) {
    const std::string check_libraries = output_of(std::string("ldd ") + KESTREL_CHECK);
    // Proves that ldd ran and printed its list; an empty text would pass the check for the missing
    // library.
    ASSERT_NE(check_libraries.find("libc.so"), std::string::npos) << check_libraries;
    EXPECT_EQ(check_libraries.find("libSDL2"), std::string::npos) << check_libraries;
    for (const char* tool : {KESTREL_CHECK, KESTREL_MAP}) {
        // With -C the names are demangled, so a plain search finds a function whether it was
        // compiled as C or C++. Finding "main" first shows that there are symbols to search.
        const std::string symbols = output_of(std::string("nm -C ") + tool);
        ASSERT_NE(symbols.find("main"), std::string::npos) << tool;
        EXPECT_EQ(symbols.find("InitWindow"), std::string::npos) << tool;
        EXPECT_EQ(symbols.find("DrawTextureRec"), std::string::npos) << tool;
    }
}

// A name may hold any byte but '/' and NUL; the JSON report stays valid
// UTF-8 JSON whatever it holds: escapes for quotes, backslashes and control
// characters, UTF-8 as it is, and U+FFFD for each byte of no well-formed
// sequence (an overlong form, a surrogate, past U+10FFFF, a lead byte above
// F4).
TEST_F(CheckTool, JsonReportIsValidWhateverBytesANameHolds) {
    const std::string bad = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"tab\there\nand\x1f", "\"tab\\u0009here\\u000aand\\u001f\""},
        {"caf\xC3\xA9 \xF0\x9F\x90\xA6 \xF4\x8F\xBF\xBF", "\"caf\xC3\xA9 \xF0\x9F\x90\xA6 \xF4\x8F\xBF\xBF\""},
        {"a\xC0\xAF", "\"a" + bad + bad + "\""},
        {"b\xE0\x80\xAF", "\"b" + bad + bad + bad + "\""},
        {"c\xED\xA0\x80", "\"c" + bad + bad + bad + "\""},
        {"d\xF4\x90\x80\x80", "\"d" + bad + bad + bad + bad + "\""},
        {"e\xF5\x80\x80", "\"e" + bad + bad + bad + "\""},
        {"f\xC3", "\"f" + bad + "\""},
    };
    for (const auto& [name, json] : names) write_bytes(std::string(CHUNKS_DIR) + "/" + name, {1});
    tools_test::ToolRun run = check({"--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& [name, json] : names) {
        EXPECT_NE(run.out.find("{\"file\": " + json + ", \"kind\": \"foreign\""), std::string::npos)
            << testing::PrintToString(name) << "\n"
            << run.out;
    }
}

// 2 only for a usage error; a check that cannot be made is a failure, 1.
// With --json each is said as JSON on standard output as well.
TEST_F(CheckTool, UsageErrorsAndFailures) {
    const std::vector<test_common::Refusal> refusals = {
        {{"--frobnicate"}, 2, "unknown option \"--frobnicate\""},
        {{"-x"}, 2, "unknown option \"-x\""},
        {{"--seed", "ten"}, 2, "--seed takes a whole number"},
        {{"--seed=ten"}, 2, "--seed takes a whole number within 64 bits, not \"ten\""},
        {{"--world"}, 2, "--world needs a value"},
        {{"--world", "a b"}, 2, "--world takes a name of 1 to 64 letters, digits, _ or -, or a folder with a / in it"},
        {{"--data="}, 2, "--data takes a folder, not \"\""},
        {{"--world", "./data/worlds/test_world", "--data", "data"},
         2,
         "--data goes with a world's name, and --world ./data/worlds/test_world is a folder"},
        {{"--json=yes"}, 2, "--json takes no value"},
        {{"--seed", "1"}, 2, "the world data/worlds/test_world has the seed 10172020, not 1"},
        {{"--world", "data/worlds/elsewhere"}, 1, "no world at data/worlds/elsewhere"},
        {{"--world=data/worlds/elsewhere"}, 1, "no world at data/worlds/elsewhere"},
        {{"--world", "elsewhere"}, 1, "no world at data/worlds/elsewhere"},
        {{"--data", "elsewhere"}, 1, "no world at elsewhere/worlds/test_world"},
    };
    // The seed is held against the chunk files' own.
    write_bytes(chunk_path(0, 0), encoded(fresh(0, 0)));
    test_common::expect_refusals(refusals, [&](const std::vector<std::string>& args) { return check(args); });
    for (const test_common::Refusal& refusal : refusals) {
        std::vector<std::string> args = refusal.args;
        args.insert(args.begin(), "--json");
        SCOPED_TRACE(testing::PrintToString(args));
        tools_test::ToolRun run = check(args);
        EXPECT_EQ(run.status, refusal.status);
        std::vector<std::string> lines = tools_test::lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        std::string message = lines[0].substr(std::strlen("kestrel-check: error: "));
        EXPECT_EQ(run.out, "{\n  \"error\": " + json_text(message) +
                               ",\n  \"status\": " + std::to_string(refusal.status) + "\n}\n");
    }
    // A report that cannot be written is no clean world.
    EXPECT_EQ(std::system((std::string(KESTREL_CHECK) + " >/dev/full 2>/dev/null").c_str()), 1 << 8);
}

TEST_F(CheckTool, HelpListsEveryOptionWithItsDefault) {
    tools_test::ToolRun run = check({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(check({"-h"}).out, run.out);
    for (const char* line :
         {"  --world NAME   the world DIR/worlds/NAME, or the one in the folder NAME if it holds a / (default "
          "test_world)",
          "  --data DIR     the folder that holds the worlds (default data, in the working directory)",
          "  --seed N       the seed its terrain grows from (default: its world.txt's, else 10172020)",
          "  --json         the report, and any error, as JSON, for scripts (default: as text)",
          "  --fix          mend what can be mended", "  -h, --help     print this and end",
          "  --version      print the version"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    tools_test::ToolRun version = check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("kestrel-check [0-9.]+ \\(terrain generator 1\\)\n")))
        << version.out;
}
