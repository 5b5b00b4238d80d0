// kestrel-check: is a world's save healthy?
//
// Reads every entry of the world's chunks directory and reports what the game
// would stumble on, and how much the player has changed of the terrain the
// seed makes. The chunk files are examined on every core.
//
// Usage: kestrel-check [--world NAME] [--data DIR] [--seed N] [--json] [--fix]
// Exit status: 0 clean, 1 a problem found (with --fix: one left) or the check
// could not be made, 2 a usage error. With --json every error is JSON too.
//
// This file reads the command line and runs the check in its order; the
// looking, the mending and the report are each in a file of their own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "check_examine.h"
#include "check_fix.h"
#include "check_report.h"
#include "game/messages.h"
#include "game/store/files.h"
#include "game/store/world_folder.h"
#include "game/store/world_lock.h"
#include "game/world.h"

namespace {

using namespace tools::check;

constexpr const char* USAGE = "usage: kestrel-check [--world NAME] [--data DIR] [--seed N] [--json] [--fix]";

std::string help() {
    return std::string(USAGE) + "\n" + tools::world_option_help() +
           "  --json         the report, and any error, as JSON, for scripts (default: as text)\n"
           "  --fix          mend what can be mended, only while no game has the world open (default: look only)\n" +
           tools::info_option_help() +
           "Exit status: 0 the world is clean, 1 a problem found (with --fix: one left) or the check failed,\n"
           "2 a usage error.\n";
}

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

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a file on a closed standard output would
    // take every line printed.
    if (!game::claim_standard_descriptors()) {
        game::fatal(1, game::Message::NO_DESCRIPTORS, std::strerror(errno));
    }
    Options options = parse_options(argc, argv);
    std::string dir = game::chunks_dir_path(options.world);
    if (!game::is_directory(dir)) fail(options, game::Message::NO_WORLD_TO_CHECK, options.world);
    // The lock is held from before the first look to after the last fix, so
    // no game can start in between.
    int lock_fd = -1;
    if (options.fix) {
        game::LockResult lock = game::lock_world_directory(options.world, &lock_fd);
        if (lock == game::IN_USE) fail(options, game::Message::WORLD_OPEN_IN_GAME, options.world);
        if (lock != game::LOCKED) {
            fail(options, game::Message::CHECK_NOT_LOCKED, options.world, std::strerror(errno));
        }
    }
    Entry record;
    record.name = game::WORLD_RECORD_NAME;
    record.in_chunks_dir = false;
    Seed seed = examine_record(options, &record);
    // The versions held by renames of a run before are let go first, so that
    // an adoption can hold its own under the same name; then those it held.
    if (options.fix && !game::drop_replaced_versions(dir)) {
        fail(options, game::Message::CHUNKS_NOT_FLUSHED, dir, std::strerror(errno));
    }
    std::vector<Entry> adopted = options.fix ? adopt_pending_saves(dir) : std::vector<Entry>();
    if (!adopted.empty() && !(game::sync_directory(dir) && game::drop_replaced_versions(dir))) {
        fail(options, game::Message::CHUNKS_NOT_FLUSHED, dir, std::strerror(errno));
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
        if (!game::sync_directory(dir)) fail(options, game::Message::CHUNKS_NOT_FLUSHED, dir, std::strerror(errno));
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
        game::fatal(1, game::Message::REPORT_NOT_WRITTEN, std::strerror(errno));
    }
    return (options.fix ? summary.left : summary.problems) > 0 ? 1 : 0;
}
