/*
 * Examines a world's save and writes the findings on its entries: problems, which carry a remedy,
 * and notes, which do not. The seed is settled first from the world's record and the options, then
 * the chunks directory is listed. Worker threads sort each entry by its name and compare chunk
 * files with terrain generated from that seed. Each worker writes only to the entry it drew, so
 * the entries need no lock. Last, the counts left on the entries show whether the seed fits the
 * world at all.
 */
#include "check_examine.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "args.h"
#include "game/store/world_record.h"
#include "game/store/world_seed.h"
#include "game/terrain.h"
#include "game/tiles.h"

namespace tools::check {

namespace {

std::string local_pos(int lx, int ly) {
    return "local (" + std::to_string(lx) + ", " + std::to_string(ly) + ")";
}

// Asked only about what is not a regular file; block and character devices share the last answer.
const char* entry_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// The tiles that differ from the chunk as generated (every tile where the
// seed is unknown), and of those the tiles the game never makes. Generation
// makes only catalogue tiles, so no other tile needs that look.
struct TileCounts {
    int changed = 0;
    int strange = 0;
    std::string first_strange;
};

TileCounts count_tiles(const game::Chunk& chunk, const game::Chunk* fresh) {
    TileCounts counts;
    // Most files hold their chunk as generated, which one comparison settles.
    if (fresh != nullptr && std::memcmp(&chunk.tiles, &fresh->tiles, sizeof chunk.tiles) == 0) return counts;
    // Differing bytes do not settle the matter, so tiles_equal decides tile by tile. Without a
    // fresh chunk to compare with, every tile counts as changed and gets the catalogue look.
    for (int lx = 0; lx < game::CHUNK_SIZE; ++lx) {
        for (int ly = 0; ly < game::CHUNK_SIZE; ++ly) {
            const game::Tile& tile = chunk.tiles[lx][ly];
            if (fresh != nullptr && game::tiles_equal(tile, fresh->tiles[lx][ly])) continue;
            ++counts.changed;
            // The count goes up only for a tile outside the catalogue, and the position is kept
            // only while the count was still 0, so it names the first one in scan order, lx before
            // ly.
            if (!game::is_catalogue_tile(tile) && counts.strange++ == 0) counts.first_strange = local_pos(lx, ly);
        }
    }
    return counts;
}

// Values the game would play as they are, though no save of its own holds
// them.
void check_values(const game::Chunk& chunk, const TileCounts& tiles, Entry* entry) {
    if (tiles.strange > 0) {
        add_problem(entry, REPAIR, "tile",
                    std::to_string(tiles.strange) + " tile records are no tile the game makes, the first at " +
                        tiles.first_strange);
    }
    if (!is_biome_id(chunk.biome_id)) {
        add_problem(entry, REPAIR, "biome", "biome id " + std::to_string(chunk.biome_id) + " names no biome");
    }
}

// What the read alone cannot tell apart: a link, judged by what it names as
// the game reads through it, or no regular file. False when that settles the
// entry; else the file is read again, through any link.
bool examine_closer(const std::string& path, Entry* entry, game::ChunkImage* image, game::ChunkFileRead* read) {
    struct stat info;
    // lstat describes the link itself; the stat further down describes what it points to, and
    // overwrites info so that the check for a regular file judges the target.
    if (lstat(path.c_str(), &info) != 0) {
        add_problem(entry, LEAVE, "unreadable", std::string("cannot be examined: ") + std::strerror(errno));
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        entry->notes.push_back(
            {"link", "a symbolic link; the game plays what it names and saves a file in its place", ""});
        if (stat(path.c_str(), &info) != 0) return false;  // to nothing: the game makes the chunk afresh
    }
    if (!S_ISREG(info.st_mode)) {
        add_problem(entry, KEEP_ASIDE, "not-regular",
                    std::string(entry_kind(info.st_mode)) +
                        ", not a regular file; the game can neither load nor save this chunk");
        return false;
    }
    *read = game::read_chunk_file(path, image);
    return true;
}

// A file that cannot be read whole gets one problem and the examination ends there. Once the read
// succeeds, problems add up: the same file can be too long, hold another position and have strange
// tiles, and all of them are reported.
void examine_chunk_file(const std::string& path, const Seed& seed, Entry* entry) {
    // Nearly every chunk file is a regular file in its own name, which the
    // read settles with its own stat of the open file; only what it cannot
    // tell apart is looked at closer.
    game::ChunkImage image;
    game::ChunkFileRead read = game::read_chunk_file(path, &image, game::STOP_AT_LINKS);
    bool plain = read.status == game::CHUNK_WHOLE || read.status == game::CHUNK_SHORT;
    if (!plain && !examine_closer(path, entry, &image, &read)) return;
    if (read.status == game::CHUNK_SHORT) {
        add_problem(entry, KEEP_ASIDE, "short",
                    "only " + std::to_string(read.size) + " of " + std::to_string(game::CHUNK_FILE_SIZE) +
                        " bytes; the game keeps such a file aside and makes the chunk afresh");
        return;
    }
    // A failed read may pass, so the file is left where it is. This has to be tested before the
    // catch-all below, which would have it moved aside.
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
    // The position in the file's name is the one that counts: entry->pos was parsed from it, and
    // the terrain to compare with is generated for it.
    if (chunk.pos != entry->pos) {
        add_problem(entry, REPAIR, "position",
                    "holds the chunk (" + std::to_string(chunk.pos.x) + ", " + std::to_string(chunk.pos.y) +
                        "); the game plays it here all the same");
    }
    game::Chunk fresh;
    // With an unknown seed fresh stays unfilled, and count_tiles is given a null pointer in its
    // place.
    if (seed.known) fresh = game::generate_chunk(entry->pos.x, entry->pos.y, seed.value);
    TileCounts tiles = count_tiles(chunk, seed.known ? &fresh : nullptr);
    check_values(chunk, tiles, entry);
    // Only a file without problems is compared. The others keep compared and other_biome unset, so
    // a damaged biome id does not count as a sign of a wrong seed.
    if (!entry->problems.empty() || !seed.known) return;
    entry->compared = true;
    entry->other_biome = chunk.biome_id != fresh.biome_id;
    entry->changed_tiles = tiles.changed;
}

// The order matters: the mark set by list_entries comes before any look at the name, and
// parse_chunk_file_name comes last because it also fills entry->pos, which examine_chunk_file
// relies on.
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

}  // namespace

// The remedy only ever rises: std::max keeps the higher of the two in the enum's order, so a
// lesser problem found later cannot weaken it. The last field, the fix, stays empty until --fix
// has dealt with the entry.
void add_problem(Entry* entry, Remedy remedy, const std::string& kind, const std::string& detail) {
    entry->problems.push_back({kind, detail, ""});
    entry->remedy = std::max(entry->remedy, remedy);
}

bool is_biome_id(std::int32_t id) {
    return game::biome_list.count(id) > 0;
}

// Needs entry->found filled in. Three of the fates are notes, as the game's next start settles
// them by itself; only a save that may never have been flushed counts as a problem.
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

std::vector<Entry> list_entries(const Options& options, const std::string& dir, const std::string& boot_id) {
    // Gathered before the listing below. A file that appears between the two stays unmarked and is
    // judged by its name, which can happen when no lock is held, as in a run without --fix.
    std::vector<game::FoundTemporary> temporaries = game::find_temporaries(dir, boot_id);
    std::vector<Entry> entries;
    DIR* listing = opendir(dir.c_str());
    if (!listing) fail(options, game::Message::DIRECTORY_UNREAD, dir, std::strerror(errno));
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
    // readdir promises no order; sorting gives the report the same order on every run.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Returns the seed to compare with, and whether it is known. Failure 2 ends the program as a usage
// error, while failure 1 becomes a problem on the record and the check goes on.
Seed examine_record(const Options& options, Entry* record) {
    const std::int64_t* asked = options.has_seed ? &options.seed : nullptr;
    game::WorldSeed chosen =
        game::choose_world_seed(options.world, game::GENERATOR_VERSION, asked, game::DEFAULT_WORLD_SEED);
    if (chosen.failure == 2) tools::leave(PROGRAM, 2, options.json, game::Message::WORLD_SEED_REFUSED, chosen.message);
    game::WorldRecord read;
    // The generator is looked at only when the record was read, as otherwise it holds nothing from
    // the file.
    bool other_generator = game::read_world_record(options.world, &read).status == game::RECORD_READ &&
                           read.generator != game::GENERATOR_VERSION;
    if (chosen.failure == 1) {
        add_problem(record, LEAVE, "record", chosen.message);
        // A seed given with --seed still serves when the record is at fault, unless another
        // generator version made the world: the same seed would then give terrain that cannot be
        // compared.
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

// Must run after examine_all, which sets the flags counted here. A seed is doubted once at least
// half of the compared files hold another biome: with 10 compared, 4 others pass (8 < 10) and 5
// are reported (10 is not below 10).
void check_seed_fits(const Seed& seed, const std::vector<Entry>& entries, Entry* record) {
    int compared = 0;
    int other = 0;
    for (const Entry& entry : entries) {
        compared += entry.compared;
        other += entry.other_biome;
    }
    // The test for 0 is needed because with nothing compared 0 < 0 is false, and an unknown seed
    // would be reported as wrong.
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
        // Each draw from the atomic counter gives an index to one thread only, and a thread stops
        // at its first index past the end. The vector must not change size meanwhile, as the
        // threads hold pointers into it.
        for (std::size_t i = next++; i < entries->size(); i = next++) examine(dir, seed, &(*entries)[i]);
    };
    std::vector<std::thread> workers;
    int threads = tools::usable_cores();
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers.emplace_back(work);
    // The threads use next, dir, seed and entries by reference, so all must have ended before this
    // function returns; the caller then sees every finding.
    for (std::thread& worker : workers) worker.join();
}

}  // namespace tools::check
