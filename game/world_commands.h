// The commands that take the place of play: --list prints every world
// under the data folder, --export-world and --import-world move one world
// in or out in one file and say how it went in one line.
#ifndef KESTREL_GAME_WORLD_COMMANDS_H
#define KESTREL_GAME_WORLD_COMMANDS_H

#include <string>

#include "game/options.h"

namespace game {

// One line a world, under a line of headings, on standard output.
void print_worlds(const std::string& data_dir);
// A failure ends the process with its status, as a refusal does.
void move_world(const Options& options);

}  // namespace game

#endif
