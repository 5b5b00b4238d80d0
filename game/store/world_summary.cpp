/*
 * Builds the world list in two passes: it first gathers and sorts the names of the folders under
 * worlds, then opens each one to read its record and total its chunk files. Nothing is kept
 * between calls. A folder that cannot be opened counts as empty, so a missing worlds folder gives
 * an empty list.
 */
#include "game/store/world_summary.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "game/math.h"
#include "game/store/chunk_names.h"
#include "game/store/world_folder.h"
#include "game/store/world_record.h"

namespace game {

namespace {

std::string recorded_seed(const std::string& world_dir) {
    WorldRecord record;
    RecordRead read = read_world_record(world_dir, &record);
    switch (read.status) {
        case RECORD_READ: return std::to_string(record.seed);
        // With no record, chunk files tell a world that has been saved to from one still "new".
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
        // Names are checked first, so other files are never statted; a file deleted since the
        // listing fails fstatat and is skipped.
        if (!parse_chunk_file_name(entry->d_name, &pos) || fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) {
            continue;
        }
        ++summary.chunk_files;
        summary.bytes += info.st_size;
        newest = std::max(newest, info.st_mtime);
    }
    if (listing) closedir(listing);
    // With no chunk files newest is still 0, which would stand for 1970.
    if (summary.chunk_files > 0) summary.last_change = utc_time(newest);
    return summary;
}

}  // namespace

std::vector<WorldSummary> list_worlds(const std::string& data_dir) {
    std::vector<std::string> names;
    std::string worlds = data_dir + "/worlds";
    DIR* listing = opendir(worlds.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        struct stat info;
        std::string name = entry->d_name;
        // Flag 0 follows symbolic links, so a link to a folder is listed as a world.
        if (name == "." || name == ".." || fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) continue;
        if (S_ISDIR(info.st_mode)) names.push_back(name);
    }
    if (listing) closedir(listing);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    std::vector<WorldSummary> summaries;
    summaries.reserve(names.size());
    for (const std::string& name : names) summaries.push_back(summarise_world(data_dir, name));
    return summaries;
}

}  // namespace game
