// A world's record, world.txt beside its chunks directory: the seed and the
// terrain generator that made the world, so that no later start mixes its
// terrain with another's.
//
//   seed = 10172020
//   generator = 1
//   format = 1
//   created = 2026-12-24T07:33:41Z
//
// Lines of "key = value"; blank lines and lines starting with '#' are
// skipped, and keys this build does not know are kept out of the way, not
// refused. The chunk files are not changed by any of it.
//
// Promises: a record is written whole or not at all (a flushed temporary
// renamed over it, the directory flushed). A record that cannot be read, or
// that lacks a value or holds a bad one, is never guessed at: the world is
// refused, with the line that is wrong.
#ifndef KESTREL_GAME_WORLD_RECORD_H
#define KESTREL_GAME_WORLD_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace game {

inline constexpr const char* WORLD_RECORD_NAME = "world.txt";
inline constexpr std::int64_t WORLD_RECORD_FORMAT = 1;
// Records are a few lines; anything larger is not one.
inline constexpr std::size_t MAX_RECORD_SIZE = 64 * 1024;
// What a world with chunk files and no record was made with: the builds
// before the record had one seed and one generator.
inline constexpr std::int64_t EARLIER_BUILDS_SEED = 10172020;
inline constexpr std::int64_t EARLIER_BUILDS_GENERATOR = 1;

struct WorldRecord {
    std::int64_t seed = 0;
    std::int64_t generator = 0;
    std::int64_t format = WORLD_RECORD_FORMAT;
    std::string created;  // UTC, ISO 8601
};

enum RecordStatus { RECORD_READ, RECORD_MISSING, RECORD_DAMAGED, RECORD_UNREADABLE };

struct RecordRead {
    RecordStatus status;
    int line;         // of a damaged record: the line at fault, or 0 for a value no line gives
    std::string why;  // of a damaged or unreadable one
};

std::string world_record_path(const std::string& world_dir);
RecordRead read_world_record(const std::string& world_dir, WorldRecord* record);
// The record's text, and the record a text holds.
std::string format_world_record(const WorldRecord& record);
RecordRead parse_world_record(const std::string& text, WorldRecord* record);
// False with errno.
bool write_world_record(const std::string& world_dir, const WorldRecord& record);
// Now, in UTC, as the record keeps it.
std::string utc_now();

// How a start takes a world's seed.
enum SeedSource {
    SEED_RECORDED,       // from the world's record
    SEED_NEW_WORLD,      // a world with no chunk file yet: the seed asked for, or the default
    SEED_EARLIER_BUILD,  // chunk files and no record: made by an earlier build
};

struct WorldSeed {
    std::int64_t seed = 0;
    SeedSource source = SEED_NEW_WORLD;
    // Why the world cannot be played, and the exit status that says so: 1
    // for a record that cannot be trusted, 2 for a seed asked for that is
    // not the world's. 0 and empty when it can be.
    int failure = 0;
    std::string message;
};

// The seed a world is to be played with; asked_seed is null when none was
// asked for.
WorldSeed choose_world_seed(const std::string& world_dir, std::int64_t generator, const std::int64_t* asked_seed,
                            std::int64_t default_seed);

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

// Some chunk file in the world's chunks directory.
bool has_chunk_files(const std::string& world_dir);

}  // namespace game

#endif
