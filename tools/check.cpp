// kestrel-check: is a world's save healthy?
//
// Reads every entry of the world's chunks directory and reports what the game
// would stumble on, and how much the player has changed of the terrain the
// seed makes. The chunk files are examined on every core.
//
// Usage: kestrel-check [--world NAME] [--data DIR] [--seed N] [--json] [--fix]
// Exit status: 0 clean, 1 a problem found (with --fix: one left) or the check
// could not be made, 2 a usage error. With --json every error is JSON too.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "game/store/chunk_io.h"
#include "game/store/files.h"
#include "game/store/world_lock.h"
#include "game/store/world_record.h"
#include "game/terrain.h"
#include "game/world.h"

namespace {

using tools::json_string;

constexpr const char* PROGRAM = "kestrel-check";
constexpr const char* USAGE = "usage: kestrel-check [--world NAME] [--data DIR] [--seed N] [--json] [--fix]";

std::string help() {
    return std::string(USAGE) + "\n" + tools::world_option_help() +
           "  --json         the report, and any error, as JSON, for scripts (default: as text)\n"
           "  --fix          mend what can be mended, only while no game has the world open (default: look only)\n" +
           tools::info_option_help() +
           "Exit status: 0 the world is clean, 1 a problem found (with --fix: one left) or the check failed,\n"
           "2 a usage error.\n";
}

struct Options {
    std::string world;  // its folder
    std::int64_t seed = game::DEFAULT_WORLD_SEED;
    bool has_seed = false;
    bool json = false;
    bool fix = false;
};

// The seed the files are held against; unknown where the record cannot be
// read and no --seed was given, or names another terrain generator.
struct Seed {
    bool known = false;
    std::int64_t value = 0;
};

// What --fix does about a problem, mildest first; a file with several
// problems gets the strongest remedy any of them needs.
enum Remedy {
    LEAVE,
    // Written back in place as the game plays it, with each value that no
    // save of the game holds made right: the position from the name, and a
    // record that is no tile the game makes, or a biome id that names no
    // biome, from the terrain the seed makes there. Every other tile, the
    // player's changes above all, is kept, and the original beside it.
    REPAIR,
    // Out of the game's way, under a name that is no chunk file's.
    KEEP_ASIDE,
};

struct Finding {
    std::string kind;    // one word, for scripts
    std::string detail;  // for people
    std::string fix;     // what --fix did
};

struct Entry {
    std::string name;
    bool in_chunks_dir = true;  // the record lies beside the chunks directory
    bool chunk_file = false;
    // A whole chunk file with good values, held against the seed's terrain:
    // play never changes a chunk's biome, so another one means another seed.
    bool compared = false;
    bool other_biome = false;
    game::Vec2i pos{};
    bool temporary = false;
    game::FoundTemporary found;  // of a temporary
    std::vector<Finding> problems;
    std::vector<Finding> notes;
    Remedy remedy = LEAVE;
    int changed_tiles = 0;
};

// The errors of a run with --json are JSON from the first argument on, so
// --json is looked for before the others are read.
Options parse_options(int argc, char** argv) {
    Options options;
    tools::Args args{argc, argv, 1, PROGRAM};
    args.json_errors =
        std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--json") == 0; });
    tools::WorldOptions where;
    while (tools::more_args(&args)) {
        std::string arg = tools::next_arg(&args);
        if (tools::take_world_option(&args, arg, &where)) continue;
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--fix") {
            options.fix = true;
        } else {
            tools::other_option(&args, arg, USAGE, help());
        }
    }
    options.world = tools::world_folder(&args, where);
    options.seed = where.seed;
    options.has_seed = where.has_seed;
    return options;
}

// A failure while running, as JSON too with --json.
[[noreturn]] void fail(const Options& options, const std::string& message) {
    tools::leave(PROGRAM, 1, message, options.json);
}

std::string local_pos(int lx, int ly) {
    return "local (" + std::to_string(lx) + ", " + std::to_string(ly) + ")";
}

const char* entry_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

void add_problem(Entry* entry, Remedy remedy, const std::string& kind, const std::string& detail) {
    entry->problems.push_back({kind, detail, ""});
    entry->remedy = std::max(entry->remedy, remedy);
}

bool is_biome_id(std::int32_t id) {
    return game::biome_list.count(id) > 0;
}

// Values the game would play as they are, though no save of its own holds
// them.
void check_values(const game::Chunk& chunk, Entry* entry) {
    int strange = 0;
    std::string first;
    for (int lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            if (!game::is_catalogue_tile(chunk.tiles[lx][ly]) && strange++ == 0) first = local_pos(lx, ly);
        }
    }
    if (strange > 0) {
        add_problem(entry, REPAIR, "tile",
                    std::to_string(strange) + " tile records are no tile the game makes, the first at " + first);
    }
    if (!is_biome_id(chunk.biome_id)) {
        add_problem(entry, REPAIR, "biome", "biome id " + std::to_string(chunk.biome_id) + " names no biome");
    }
}

void examine_chunk_file(const std::string& path, const Seed& seed, Entry* entry) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        add_problem(entry, LEAVE, "unreadable", std::string("cannot be examined: ") + std::strerror(errno));
        return;
    }
    // The game reads through a link, so it is judged by what it names.
    if (S_ISLNK(info.st_mode)) {
        entry->notes.push_back(
            {"link", "a symbolic link; the game plays what it names and saves a file in its place", ""});
        if (stat(path.c_str(), &info) != 0) return;  // to nothing: the game makes the chunk afresh
    }
    if (!S_ISREG(info.st_mode)) {
        add_problem(entry, KEEP_ASIDE, "not-regular",
                    std::string(entry_kind(info.st_mode)) +
                        ", not a regular file; the game can neither load nor save this chunk");
        return;
    }
    game::ChunkImage image;
    game::ChunkFileRead read = game::read_chunk_file(path, &image);
    if (read.status == game::CHUNK_SHORT) {
        add_problem(entry, KEEP_ASIDE, "short",
                    "only " + std::to_string(read.size) + " of " + std::to_string(game::CHUNK_FILE_SIZE) +
                        " bytes; the game keeps such a file aside and makes the chunk afresh");
        return;
    }
    if (read.status == game::CHUNK_READ_FAILED) {
        add_problem(entry, LEAVE, "unreadable",
                    "could not be read now (" + game::describe_read_error(read.error) + "); try again later");
        return;
    }
    if (read.status != game::CHUNK_WHOLE) {
        add_problem(entry, KEEP_ASIDE, "unreadable",
                    "cannot be read (" + game::describe_read_error(read.error) +
                        "); the game plays the chunk as generated and never saves it");
        return;
    }
    // Something was added after the game's last save, which holds the
    // chunk the player left: that is written back.
    if (read.size > game::CHUNK_FILE_SIZE) {
        add_problem(entry, REPAIR, "long",
                    std::to_string(read.size) + " bytes, not " + std::to_string(game::CHUNK_FILE_SIZE) +
                        "; the game reads the first " + std::to_string(game::CHUNK_FILE_SIZE));
    }
    game::Chunk chunk;
    game::decode_chunk(image, &chunk);
    if (chunk.pos != entry->pos) {
        add_problem(entry, REPAIR, "position",
                    "holds the chunk (" + std::to_string(chunk.pos.x) + ", " + std::to_string(chunk.pos.y) +
                        "); the game plays it here all the same");
    }
    check_values(chunk, entry);
    if (!entry->problems.empty() || !seed.known) return;
    game::Chunk fresh = game::generate_chunk(entry->pos.x, entry->pos.y, seed.value);
    entry->compared = true;
    entry->other_biome = chunk.biome_id != fresh.biome_id;
    // Most files hold their chunk as generated, which one comparison settles.
    if (std::memcmp(&chunk.tiles, &fresh.tiles, sizeof chunk.tiles) == 0) return;
    for (int lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            if (!game::tiles_equal(chunk.tiles[lx][ly], fresh.tiles[lx][ly])) ++entry->changed_tiles;
        }
    }
}

// What the game's next start does with a save's temporary, said as it
// would be before --fix does the same.
void examine_temporary(Entry* entry) {
    switch (entry->found.fate) {
        case game::TEMPORARY_ADOPTED:
            entry->notes.push_back({"pending",
                                    "a save on its way, written whole in this boot; the game's next start or --fix "
                                    "puts it in place",
                                    ""});
            break;
        case game::TEMPORARY_DROPPED:
            entry->notes.push_back({"pending",
                                    "a save of this boot that a newer one replaces, or cut short before it returned; "
                                    "the game's next start or --fix removes it",
                                    ""});
            break;
        case game::TEMPORARY_REPLACED:
            entry->notes.push_back({"pending",
                                    "the version of a chunk file that a save replaced, held until the folder's flush "
                                    "made the rename last; never read, and the game's next start or --fix removes it",
                                    ""});
            break;
        case game::TEMPORARY_UNFLUSHED:
            add_problem(entry, KEEP_ASIDE, "temporary",
                        "a save from before the last boot, whose flush may never have completed; the game keeps it "
                        "aside and never reads it");
            break;
    }
}

void examine(const std::string& dir, const Seed& seed, Entry* entry) {
    const std::string& name = entry->name;
    game::KeptAside why = game::KEPT_DAMAGED;
    if (entry->temporary) {
        examine_temporary(entry);
    } else if (game::is_kept_aside_name(name, &why)) {
        entry->notes.push_back({"kept-aside",
                                why == game::KEPT_UNFLUSHED
                                    ? "a save from before a power cut whose flush may never have completed, kept "
                                      "aside; the game never reads it"
                                    : "a damaged chunk file kept aside; the game no longer reads it",
                                ""});
    } else if (!game::parse_chunk_file_name(name, &entry->pos)) {
        entry->notes.push_back({"foreign", "not a chunk file's name; the game never reads it", ""});
    } else {
        entry->chunk_file = true;
        examine_chunk_file(dir + "/" + name, seed, entry);
    }
}

std::vector<Entry> list_entries(const Options& options, const std::string& dir, const std::string& boot_id) {
    std::vector<game::FoundTemporary> temporaries = game::find_temporaries(dir, boot_id);
    std::vector<Entry> entries;
    DIR* listing = opendir(dir.c_str());
    if (!listing) fail(options, "cannot read " + dir + ": " + std::strerror(errno));
    while (const dirent* found = readdir(listing)) {
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.name = name;
        for (const game::FoundTemporary& temporary : temporaries) {
            if (temporary.name != name) continue;
            entry.temporary = true;
            entry.found = temporary;
        }
        entries.push_back(entry);
    }
    closedir(listing);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// The world's record, which the game reads before any chunk: a seed given
// that disagrees with it is a usage error, as for the game.
Seed examine_record(const Options& options, Entry* record) {
    const std::int64_t* asked = options.has_seed ? &options.seed : nullptr;
    game::WorldSeed chosen =
        game::choose_world_seed(options.world, game::GENERATOR_VERSION, asked, game::DEFAULT_WORLD_SEED);
    if (chosen.failure == 2) tools::leave(PROGRAM, 2, chosen.message, options.json);
    game::WorldRecord read;
    bool other_generator = game::read_world_record(options.world, &read).status == game::RECORD_READ &&
                           read.generator != game::GENERATOR_VERSION;
    if (chosen.failure == 1) {
        add_problem(record, LEAVE, "record", chosen.message);
        return Seed{options.has_seed && !other_generator, options.seed};
    }
    if (chosen.source == game::SEED_EARLIER_BUILD) {
        record->notes.push_back({"record",
                                 "none: the game takes the world as made by an earlier build, with the seed " +
                                     std::to_string(chosen.seed) + ", and records it so at its next start",
                                 ""});
    }
    return Seed{true, chosen.seed};
}

// A world most of whose files hold other biomes than its seed gives them was
// made with another seed: every chunk would count as changed by play.
void check_seed_fits(const Seed& seed, const std::vector<Entry>& entries, Entry* record) {
    int compared = 0;
    int other = 0;
    for (const Entry& entry : entries) {
        compared += entry.compared;
        other += entry.other_biome;
    }
    if (other == 0 || 2 * other < compared) return;
    add_problem(record, LEAVE, "seed",
                std::to_string(other) + " of " + std::to_string(compared) + " chunk files hold other biomes than " +
                    "the seed " + std::to_string(seed.value) + " gives them: the world was made with another seed");
}

// Regenerating the terrain to compare with is most of the work, so the
// entries are shared out among all cores.
void examine_all(const std::string& dir, const Seed& seed, std::vector<Entry>* entries) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < entries->size(); i = next++) examine(dir, seed, &(*entries)[i]);
    };
    std::vector<std::thread> workers;
    int threads = tools::usable_cores();
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
}

// ---------------------------------------------------------------------------
// --fix

// The chunk as the game plays it from the file (the name's position, the
// first bytes of a long file), with every value no save of the game holds
// taken from the terrain the seed makes there.
bool repair(const std::string& path, const Entry& entry, const Seed& seed, std::string* kept) {
    if (!seed.known) {
        errno = ENOKEY;
        return false;
    }
    game::ChunkImage image;
    if (game::read_chunk_file(path, &image).status != game::CHUNK_WHOLE) {
        errno = EIO;
        return false;
    }
    game::Chunk chunk;
    game::decode_chunk(image, &chunk);
    game::Chunk fresh = game::generate_chunk(entry.pos.x, entry.pos.y, seed.value);
    chunk.pos = entry.pos;
    for (int lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            if (!game::is_catalogue_tile(chunk.tiles[lx][ly])) chunk.tiles[lx][ly] = fresh.tiles[lx][ly];
        }
    }
    if (!is_biome_id(chunk.biome_id)) chunk.biome_id = fresh.biome_id;
    game::encode_chunk(&chunk, &image);
    return game::replace_keeping_original(path, image, game::KEPT_DAMAGED, game::this_boot_id(), kept);
}

// The saves a game left on their way are put in place first, as its next
// start would, so that the files examined are the ones the game would play.
std::vector<Entry> adopt_pending_saves(const std::string& dir) {
    std::vector<Entry> adopted;
    for (const game::FoundTemporary& found : game::find_temporaries(dir, game::this_boot_id())) {
        if (found.fate == game::TEMPORARY_UNFLUSHED || found.fate == game::TEMPORARY_REPLACED) continue;
        Entry entry;
        entry.name = found.name;
        entry.temporary = true;
        entry.found = found;
        examine_temporary(&entry);
        std::string path = dir + "/" + found.name;
        bool done =
            found.fate == game::TEMPORARY_ADOPTED ? game::adopt_temporary_now(dir, found) : unlink(path.c_str()) == 0;
        std::string outcome = found.fate == game::TEMPORARY_ADOPTED ? "put in place" : "removed";
        if (!done) add_problem(&entry, LEAVE, "pending", std::string("could not be taken up: ") + std::strerror(errno));
        if (done) entry.notes.back().detail += " -> " + outcome;
        adopted.push_back(entry);
    }
    return adopted;
}

std::string fix_entry(const std::string& dir, const Seed& seed, const Entry& entry) {
    std::string path = dir + "/" + entry.name;
    std::string kept;
    bool done = false;
    switch (entry.remedy) {
        case LEAVE: return "not fixed: left as it is";
        case REPAIR: done = repair(path, entry, seed, &kept); break;
        case KEEP_ASIDE: {
            bool short_file = std::any_of(entry.problems.begin(), entry.problems.end(),
                                          [](const Finding& problem) { return problem.kind == "short"; });
            done = entry.temporary ? game::keep_temporary_aside(dir, entry.found, &kept)
                                   : game::keep_aside(path, short_file ? game::KEPT_SHORT : game::KEPT_DAMAGED, &kept);
            break;
        }
    }
    if (!done && errno == ENOKEY) return "not fixed: the world's seed is not known";
    if (!done) return std::string("not fixed: ") + std::strerror(errno);
    std::string kept_name = kept.substr(dir.size() + 1);
    if (entry.remedy == REPAIR) return "repaired in place, the original kept as " + kept_name;
    return "kept as " + kept_name;
}

bool fixed(const Finding& problem) {
    return problem.fix.rfind("not fixed", 0) != 0;
}

// ---------------------------------------------------------------------------
// The report

struct Summary {
    int files = 0;
    int chunk_files = 0;
    int chunks_changed = 0;
    int tiles_changed = 0;
    int problems = 0;
    int left = 0;  // problems --fix did not fix
    int notes = 0;
};

Summary summarise(const std::vector<Entry>& entries) {
    Summary s;
    for (const Entry& entry : entries) {
        s.files += entry.in_chunks_dir;
        s.chunk_files += entry.chunk_file;
        s.chunks_changed += entry.changed_tiles > 0;
        s.tiles_changed += entry.changed_tiles;
        s.notes += static_cast<int>(entry.notes.size());
        for (const Finding& problem : entry.problems) {
            ++s.problems;
            s.left += !fixed(problem);
        }
    }
    return s;
}

std::string seed_text(const Seed& seed) {
    return seed.known ? std::to_string(seed.value) : "not known";
}

void print_text(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s) {
    std::printf("world: %s (seed %s)\n", options.world.c_str(), seed_text(seed).c_str());
    std::printf("files: %d (%d chunk files)\n", s.files, s.chunk_files);
    std::printf("chunks changed by play: %d (%d tiles)\n", s.chunks_changed, s.tiles_changed);
    std::printf("problems found: %d", s.problems);
    if (options.fix) std::printf(" (%d fixed)", s.problems - s.left);
    std::printf("\n");
    for (const Entry& entry : entries) {
        for (const Finding& p : entry.problems) {
            std::printf("problem: %s: %s: %s%s%s\n", entry.name.c_str(), p.kind.c_str(), p.detail.c_str(),
                        p.fix.empty() ? "" : " -> ", p.fix.c_str());
        }
    }
    for (const Entry& entry : entries) {
        for (const Finding& n : entry.notes) {
            std::printf("note: %s: %s: %s\n", entry.name.c_str(), n.kind.c_str(), n.detail.c_str());
        }
    }
}

void print_findings(const char* key, const std::vector<Entry>& entries, bool problems, bool last) {
    std::printf("  %s: [", key);
    const char* separator = "\n";
    for (const Entry& entry : entries) {
        for (const Finding& f : problems ? entry.problems : entry.notes) {
            std::printf("%s    {\"file\": %s, \"kind\": %s, \"detail\": %s", separator, json_string(entry.name).c_str(),
                        json_string(f.kind).c_str(), json_string(f.detail).c_str());
            if (!f.fix.empty()) std::printf(", \"fix\": %s", json_string(f.fix).c_str());
            std::printf("}");
            separator = ",\n";
        }
    }
    std::printf("%s]%s\n", separator[0] == ',' ? "\n  " : "", last ? "" : ",");
}

void print_json(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s) {
    std::printf("{\n");
    std::printf("  \"world\": %s,\n", json_string(options.world).c_str());
    std::printf("  \"seed\": %s,\n", seed.known ? seed_text(seed).c_str() : "null");
    std::printf("  \"files\": %d,\n  \"chunk_files\": %d,\n", s.files, s.chunk_files);
    std::printf("  \"chunks_changed\": %d,\n  \"tiles_changed\": %d,\n", s.chunks_changed, s.tiles_changed);
    std::printf("  \"changed\": [");
    const char* separator = "\n";
    for (const Entry& entry : entries) {
        if (entry.changed_tiles == 0) continue;
        std::printf("%s    {\"file\": %s, \"x\": %lld, \"y\": %lld, \"tiles\": %d}", separator,
                    json_string(entry.name).c_str(), static_cast<long long>(entry.pos.x),
                    static_cast<long long>(entry.pos.y), entry.changed_tiles);
        separator = ",\n";
    }
    std::printf("%s],\n", separator[0] == ',' ? "\n  " : "");
    std::printf("  \"problems_found\": %d,\n", s.problems);
    if (options.fix) std::printf("  \"problems_fixed\": %d,\n", s.problems - s.left);
    print_findings("\"problems\"", entries, true, false);
    print_findings("\"notes\"", entries, false, true);
    std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a file on a closed standard output would
    // take every line printed.
    if (!game::claim_standard_descriptors()) {
        tools::failure(PROGRAM, std::string("cannot open /dev/null in place of a closed standard descriptor: ") +
                                    std::strerror(errno));
    }
    Options options = parse_options(argc, argv);
    std::string dir = game::chunks_dir_path(options.world);
    if (!game::is_directory(dir)) fail(options, "no world at " + options.world + " (it has no chunks directory)");
    // The lock is held from before the first look to after the last fix, so
    // no game can start in between.
    int lock_fd = -1;
    if (options.fix) {
        game::LockResult lock = game::lock_world_directory(options.world, &lock_fd);
        if (lock == game::IN_USE) fail(options, "a game has " + options.world + " open; close it before --fix");
        if (lock != game::LOCKED) {
            fail(options, "cannot lock " + options.world + " (" + std::strerror(errno) + "), so it is left as it is");
        }
    }
    Entry record;
    record.name = game::WORLD_RECORD_NAME;
    record.in_chunks_dir = false;
    Seed seed = examine_record(options, &record);
    // The versions held by renames of a run before are let go first, so that
    // an adoption can hold its own under the same name; then those it held.
    if (options.fix && !game::drop_replaced_versions(dir)) {
        fail(options, "cannot flush " + dir + ": " + std::strerror(errno));
    }
    std::vector<Entry> adopted = options.fix ? adopt_pending_saves(dir) : std::vector<Entry>();
    if (!adopted.empty() && !(game::sync_directory(dir) && game::drop_replaced_versions(dir))) {
        fail(options, "cannot flush " + dir + ": " + std::strerror(errno));
    }
    std::vector<Entry> entries = list_entries(options, dir, game::this_boot_id());
    examine_all(dir, seed, &entries);
    check_seed_fits(seed, entries, &record);
    entries.insert(entries.begin(), record);
    entries.insert(entries.end(), adopted.begin(), adopted.end());
    if (options.fix) {
        for (Entry& entry : entries) {
            if (entry.problems.empty()) continue;
            std::string fix = fix_entry(dir, seed, entry);
            for (Finding& problem : entry.problems) problem.fix = fix;
        }
        // What was moved aside or removed is on disk before the tool says so.
        if (!game::sync_directory(dir)) fail(options, "cannot flush " + dir + ": " + std::strerror(errno));
        game::unlock_world_directory(&lock_fd);
    }
    Summary summary = summarise(entries);
    if (options.json) {
        print_json(seed, options, entries, summary);
    } else {
        print_text(seed, options, entries, summary);
    }
    // A report that never reached its reader must not pass for a clean world.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        tools::failure(PROGRAM, std::string("cannot write the report: ") + std::strerror(errno));
    }
    return (options.fix ? summary.left : summary.problems) > 0 ? 1 : 0;
}
