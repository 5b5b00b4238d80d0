#include "game/store/world_record.h"
#include "game/format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "game/store/chunk_io.h"
#include "game/store/chunk_names.h"
#include "game/store/files.h"
#include "game/store/world_folder.h"

namespace game {

namespace {

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

RecordRead damaged(int line, const std::string& why) {
    return {RECORD_DAMAGED, line, why};
}

// An ISO 8601 time in UTC as the record writes it: 2026-12-24T07:33:41Z.
bool is_utc_time(const std::string& text) {
    const char* shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != std::strlen(shape)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// The value read into the record; false when it is not one the key takes.
bool take_value(const std::string& key, const std::string& value, WorldRecord* record) {
    if (key == "seed") return parse_int64(value, &record->seed);
    if (key == "generator") return parse_int64(value, &record->generator) && record->generator > 0;
    if (key == "format") return parse_int64(value, &record->format) && record->format > 0;
    record->created = value;
    return is_utc_time(value);
}

RecordRead bad_value(int line, const std::string& key, const std::string& value) {
    return damaged(line, "the " + key + " \"" + value + "\" is not one");
}

}  // namespace

std::string world_record_path(const std::string& world_dir) {
    return world_dir + "/" + WORLD_RECORD_NAME;
}

std::string format_world_record(const WorldRecord& record) {
    return "seed = " + std::to_string(record.seed) + "\n" + "generator = " + std::to_string(record.generator) + "\n" +
           "format = " + std::to_string(record.format) + "\n" + "created = " + record.created + "\n";
}

RecordRead parse_world_record(const std::string& text, WorldRecord* record) {
    struct Key {
        const char* name;
        int line = 0;
    };
    Key seed{"seed"}, generator{"generator"}, format{"format"}, created{"created"};
    Key* keys[] = {&seed, &generator, &format, &created};
    std::istringstream lines(text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return damaged(number, "a line that is no \"key = value\"");
        std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        for (Key* known : keys) {
            if (key != known->name) continue;
            if (known->line != 0) return damaged(number, "a key given twice");
            known->line = number;
            if (!take_value(key, value, record)) return bad_value(number, key, value);
        }
    }
    for (Key* known : keys) {
        if (known->line == 0) return damaged(0, std::string("no line gives the ") + known->name);
    }
    if (record->format != WORLD_RECORD_FORMAT) {
        return damaged(format.line, "format " + std::to_string(record->format) + " is newer than this build reads");
    }
    return {RECORD_READ, 0, ""};
}

RecordRead read_world_record(const std::string& world_dir, WorldRecord* record) {
    std::string text;
    FileRead read = read_whole_file(world_record_path(world_dir), MAX_RECORD_SIZE, &text);
    switch (read.status) {
        case FILE_READ: return parse_world_record(text, record);
        case FILE_MISSING: return {RECORD_MISSING, 0, ""};
        case FILE_TOO_LARGE: return damaged(0, "it is far too long to be a record");
        case FILE_UNREADABLE: break;
    }
    return {RECORD_UNREADABLE, 0, read.why};
}

bool write_world_record(const std::string& world_dir, const WorldRecord& record) {
    return write_file_atomically(world_record_path(world_dir), format_world_record(record));
}

namespace {

std::string utc_time(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string recorded_seed(const std::string& world_dir) {
    WorldRecord record;
    RecordRead read = read_world_record(world_dir, &record);
    switch (read.status) {
        case RECORD_READ: return std::to_string(record.seed);
        case RECORD_MISSING: return has_chunk_files(world_dir) ? "no record" : "new";
        case RECORD_DAMAGED: return "damaged record";
        case RECORD_UNREADABLE: break;
    }
    return "unreadable record";
}

WorldSummary summarise_world(const std::string& data_dir, const std::string& name) {
    std::string world_dir = data_dir + "/worlds/" + name;
    WorldSummary summary;
    summary.name = name;
    summary.seed = recorded_seed(world_dir);
    std::string chunks = chunks_dir_path(world_dir);
    std::time_t newest = 0;
    DIR* listing = opendir(chunks.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        Vec2i pos;
        struct stat info;
        if (!parse_chunk_file_name(entry->d_name, &pos) || fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) {
            continue;
        }
        ++summary.chunk_files;
        summary.bytes += info.st_size;
        newest = std::max(newest, info.st_mtime);
    }
    if (listing) closedir(listing);
    if (summary.chunk_files > 0) summary.last_change = utc_time(newest);
    return summary;
}

}  // namespace

std::string utc_now() {
    return utc_time(std::time(nullptr));
}

std::vector<WorldSummary> list_worlds(const std::string& data_dir) {
    std::vector<std::string> names;
    std::string worlds = data_dir + "/worlds";
    DIR* listing = opendir(worlds.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        struct stat info;
        std::string name = entry->d_name;
        if (name == "." || name == ".." || fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) continue;
        if (S_ISDIR(info.st_mode)) names.push_back(name);
    }
    if (listing) closedir(listing);
    std::sort(names.begin(), names.end());
    std::vector<WorldSummary> summaries;
    summaries.reserve(names.size());
    for (const std::string& name : names) summaries.push_back(summarise_world(data_dir, name));
    return summaries;
}

bool has_chunk_files(const std::string& world_dir) {
    return holds_chunk_files(chunks_dir_path(world_dir));
}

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
    if (asked_seed && *asked_seed != chosen.seed) {
        return {chosen.seed, chosen.source, 2,
                "the world " + world_dir + " has the seed " + std::to_string(chosen.seed) + ", not " +
                    std::to_string(*asked_seed) + "; a world keeps the seed it was made with"};
    }
    return chosen;
}

}  // namespace game
