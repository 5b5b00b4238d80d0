// The start-up's refusals: each either gives the run what it needs or ends
// the process with one line on standard error. Status 2 refuses what was
// asked (a recording, a controls file, a seed that is not the world's), 1 a
// world or a file that cannot be used. None of them runs once the frame
// loop has begun.
#ifndef KESTREL_GAME_STARTUP_H
#define KESTREL_GAME_STARTUP_H

#include <string>

#include "game/main.h"
#include "game/options.h"
#include "game/player_record.h"
#include "game/replay.h"
#include "game/store/world_seed.h"

namespace game {

// The data folder with any folder above it that is missing, or one folder.
// A failure stops nothing yet, but the first one is kept in unmade: it is
// why the world has no folder, if it has none in the end.
void ensure_directories(const std::string& path, std::string* unmade);
void ensure_directory(const std::string& path, std::string* unmade);

// The seed the world is played with. A world whose record cannot be read,
// was made by another generator, or has another seed than the one asked for
// is refused: never two terrains in one world.
WorldSeed seed_or_leave(const Options& options, const std::string& world_dir);
// The atlas found; no atlas means no world on the screen, so no start.
std::string tilemap_or_leave();
// A new world, or one an earlier build made, gets its record once the
// world is this game's.
void record_or_leave(const Options& options);
// The world's lock, certainly the game's own.
void lock_or_leave();
// A recording this build can replay, refused before anything is made.
void load_replay_or_leave(const Options& options, Replayer* replayer);
// The recording begun, its header holding the world as it is now.
void start_recording_or_leave(const Options& options, const std::string& world_name, int width, int height,
                              Recorder* recorder);
// The controls, the help panel's lines and the hint, from the controls file.
void load_controls_or_leave(const Options& options, Play* play);
// Where the last run of the world left the player; false for none.
bool place_or_leave(const std::string& world_dir, PlayerPlace* place);

}  // namespace game

#endif
