// What --list shows of each world under a data folder: its recorded seed
// (or why there is none), and the count, bytes and newest change of its
// chunk files.
//
// Promises: it only reads: the record, and the sizes and times of the files
// that bear a chunk file's name. A world whose record cannot be read or is
// damaged is still listed, with that in place of its seed.
#ifndef KESTREL_GAME_WORLD_SUMMARY_H
#define KESTREL_GAME_WORLD_SUMMARY_H

#include <cstdint>
#include <string>
#include <vector>

namespace game {

// What --list shows of a world.
struct WorldSummary {
    std::string name;
    std::string seed;  // the recorded seed, or why there is none
    std::int64_t chunk_files = 0;
    std::int64_t bytes = 0;   // of its chunk files
    std::string last_change;  // the newest chunk file's, UTC; empty when there is none
};

// Every world under the data folder, by name.
std::vector<WorldSummary> list_worlds(const std::string& data_dir);

}  // namespace game

#endif
