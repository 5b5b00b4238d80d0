/*
 * Turns the results of the world archive and summary code into lines on standard output. The
 * listing gathers every world before it prints, because the width of the first column depends on
 * the longest name. Moving a world picks the export or import call by the archive command, then
 * either passes the failed result's status to fatal or prints its message.
 */
#include "game/world_commands.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "game/messages.h"
#include "game/store/world_archive.h"
#include "game/store/world_summary.h"

namespace game {

void print_worlds(const std::string& data_dir) {
    std::vector<WorldSummary> worlds = list_worlds(data_dir);
    // Five is the length of the heading "world", so the columns line up even over shorter names.
    std::size_t name_width = 5;
    for (const WorldSummary& w : worlds) name_width = std::max(name_width, w.name.size());
    std::printf("%-*s  %-20s  %11s  %12s  %s\n", static_cast<int>(name_width), "world", "seed", "chunk files", "bytes",
                "last change");
    for (const WorldSummary& w : worlds) {
        std::printf("%-*s  %-20s  %11lld  %12lld  %s\n", static_cast<int>(name_width), w.name.c_str(), w.seed.c_str(),
                    static_cast<long long>(w.chunk_files), static_cast<long long>(w.bytes),
                    w.last_change.empty() ? "-" : w.last_change.c_str());
    }
}

void move_world(const Options& options) {
    bool exporting = options.archive_command == EXPORT_WORLD;
    ArchiveResult moved = exporting ? export_world(options.data, options.archive_world, options.archive)
                                    : import_world(options.archive, options.data, options.archive_world);
    if (moved.status != 0) fatal(moved.status, Message::ARCHIVE_NOT_MOVED, moved.message);
    std::printf("%s\n", moved.message.c_str());
}

}  // namespace game
