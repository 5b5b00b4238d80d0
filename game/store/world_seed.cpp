/*
 * Settles a world's seed, or why it cannot be played, from its record, its chunk files and the
 * seed asked for. The record decides if there is one; without it, chunk files mean an earlier
 * build's world, and none a new one. The seed asked for is compared last, and a refusal returns at
 * once with a nonzero failure.
 */
#include "game/store/world_seed.h"

#include "game/store/world_folder.h"
#include "game/store/world_record.h"

namespace game {

WorldSeed choose_world_seed(const std::string& world_dir, std::int64_t generator, const std::int64_t* asked_seed,
                            std::int64_t default_seed) {
    WorldSeed chosen;
    WorldRecord record;
    RecordRead read = read_world_record(world_dir, &record);
    std::string path = world_record_path(world_dir);
    if (read.status == RECORD_UNREADABLE) {
        return {0, SEED_RECORDED, 1, "cannot read " + path + ": " + read.why + ", so the world's seed is not known"};
    }
    if (read.status == RECORD_DAMAGED) {
        std::string where = read.line > 0 ? " at line " + std::to_string(read.line) : "";
        return {0, SEED_RECORDED, 1,
                path + " is damaged" + where + ": " + read.why + ", so the world's seed is not known"};
    }
    if (read.status == RECORD_READ) {
        chosen = {record.seed, SEED_RECORDED, 0, ""};
        // Tested before the seed asked for, so a world wrong on both counts is refused with 1, not
        // 2.
        if (record.generator != generator) {
            return {record.seed, SEED_RECORDED, 1,
                    "the world " + world_dir + " was made by terrain generator " + std::to_string(record.generator) +
                        ", and this build has generator " + std::to_string(generator) +
                        "; it is not played, so that "
                        "no terrain of another generator joins it"};
        }
    } else if (has_chunk_files(world_dir)) {
        chosen = {EARLIER_BUILDS_SEED, SEED_EARLIER_BUILD, 0, ""};
    } else {
        chosen = {asked_seed ? *asked_seed : default_seed, SEED_NEW_WORLD, 0, ""};
    }
    // A new world took asked_seed itself and passes. A recorded seed 7 with 9 asked for gives
    // failure 2 and seed 7; default_seed is not compared.
    if (asked_seed && *asked_seed != chosen.seed) {
        return {chosen.seed, chosen.source, 2,
                "the world " + world_dir + " has the seed " + std::to_string(chosen.seed) + ", not " +
                    std::to_string(*asked_seed) + "; a world keeps the seed it was made with"};
    }
    return chosen;
}

}  // namespace game
