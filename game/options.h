// The game's command line:
//
//   kestrel [--world NAME] [--seed N] [--data DIR] [--controls FILE] [--resume | --record FILE] [--list]
//           [--help] [--version]
//   kestrel --replay FILE [--headless] [--benchmark] [--into DIR] [--data DIR]
//   kestrel --export-world NAME FILE [--data DIR]
//   kestrel --import-world FILE [NAME] [--data DIR]
//
// With no arguments the game plays data/worlds/test_world in the working
// directory, as it always has. A replay takes its world and seed from the
// recording.
#ifndef KESTREL_GAME_OPTIONS_H
#define KESTREL_GAME_OPTIONS_H

#include <cstdint>
#include <string>

#include "game/world.h"

namespace game {

// Moving a world in or out in one file, in place of playing.
enum ArchiveCommand { NO_ARCHIVE, EXPORT_WORLD, IMPORT_WORLD };

struct Options {
    std::string world = DEFAULT_WORLD_NAME;
    std::string data = DEFAULT_DATA_DIR;
    bool has_seed = false;
    std::int64_t seed = DEFAULT_WORLD_SEED;
    bool list = false;
    std::string record;  // the file to record into; empty for none
    std::string replay;  // the recording to play; empty for none
    bool headless = false;
    bool benchmark = false;
    std::string into;      // the new world folder a replay plays into; empty for a temporary one
    std::string controls;  // the controls file; empty for the one looked for in the config folder
    bool resume = false;   // start where the world's player.txt says
    ArchiveCommand archive_command = NO_ARCHIVE;
    std::string archive;        // the world archive written or read
    std::string archive_world;  // the world exported or imported; empty for an import's own
};

// --help and --version print and end the program with status 0; a usage
// error prints one line naming the bad argument and ends it with status 2.
Options parse_options(int argc, char** argv);

}  // namespace game

#endif
