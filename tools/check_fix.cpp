/*
 * Settles pending temporaries and carries out the remedy chosen for each entry.
 * adopt_pending_saves comes first, because taking up a temporary can change which files there are
 * to examine; fix_entry then acts on one entry at a time and returns a sentence for the report.
 * Failures travel as errno from the step that failed to the words that name it, and those opening
 * words are what fixed later reads.
 */
#include "check_fix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "game/store/chunk_io.h"
#include "game/terrain.h"
#include "game/tiles.h"

namespace tools::check {

namespace {

// The chunk as the game plays it from the file (the name's position, the
// first bytes of a long file), with every value no save of the game holds
// taken from the terrain the seed makes there.
bool repair(const std::string& path, const Entry& entry, const Seed& seed, std::string* kept) {
    // ENOKEY is a marker for fix_entry, which words it as an unknown seed instead of passing it to
    // strerror.
    if (!seed.known) {
        errno = ENOKEY;
        return false;
    }
    game::ChunkImage image;
    // The file is read again here, and one that does not read whole ends as EIO before anything is
    // written.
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
            // A valid tile stays even where it differs from the fresh terrain, since that
            // difference may be the player's. Both chunks are for the same position, so equal
            // indices mean the same place.
            if (!game::is_catalogue_tile(chunk.tiles[lx][ly])) chunk.tiles[lx][ly] = fresh.tiles[lx][ly];
        }
    }
    if (!is_biome_id(chunk.biome_id)) chunk.biome_id = fresh.biome_id;
    game::encode_chunk(&chunk, &image);
    return game::replace_keeping_original(path, image, game::KEPT_DAMAGED, game::this_boot_id(), kept);
}

}  // namespace

std::vector<Entry> adopt_pending_saves(const std::string& dir) {
    std::vector<Entry> adopted;
    for (const game::FoundTemporary& found : game::find_temporaries(dir, game::this_boot_id())) {
        // Temporaries of these two fates are neither touched nor returned here.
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
        // Relies on examine_temporary having left at least one note, as the outcome is joined to
        // the last.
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
            // One "short" finding among several is enough to choose the name for short files.
            bool short_file = std::any_of(entry.problems.begin(), entry.problems.end(),
                                          [](const Finding& problem) { return problem.kind == "short"; });
            done = entry.temporary ? game::keep_temporary_aside(dir, entry.found, &kept)
                                   : game::keep_aside(path, short_file ? game::KEPT_SHORT : game::KEPT_DAMAGED, &kept);
            break;
        }
    }
    if (!done && errno == ENOKEY) return "not fixed: the world's seed is not known";
    if (!done) return std::string("not fixed: ") + std::strerror(errno);
    // Reached only on success, when kept holds a path below dir: with dir "w/chunks", "w/chunks/a"
    // becomes "a".
    std::string kept_name = kept.substr(dir.size() + 1);
    if (entry.remedy == REPAIR) return "repaired in place, the original kept as " + kept_name;
    return "kept as " + kept_name;
}

// Every failure from fix_entry opens with "not fixed", so the two must change together. An empty
// fix counts as fixed too, so ask only once a fix has been written.
bool fixed(const Finding& problem) {
    return problem.fix.rfind("not fixed", 0) != 0;
}

}  // namespace tools::check
