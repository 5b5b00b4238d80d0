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
#include <ctime>
#include <string>

namespace game {

inline constexpr const char* WORLD_RECORD_NAME = "world.txt";
inline constexpr std::int64_t WORLD_RECORD_FORMAT = 1;
// Records are a few lines; anything larger is not one.
inline constexpr std::size_t MAX_RECORD_SIZE = 64 * 1024;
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
// A time in UTC as the record keeps it, and now.
std::string utc_time(std::time_t time);
std::string utc_now();

}  // namespace game

#endif
