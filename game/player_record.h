// player.txt, beside the world's world.txt: where the last run of the world
// left the player, for --resume. Three lines:
//
//   kestrel player 1
//   cell X Y          the grid cell the player stood on
//   mode NAME         INTERACT, ATTACK or STEAL
//
// It is rewritten whole at every chunk border the player crosses and at the
// end of the run, on the road of the chunks' saves (chunk_files.h): the
// frame writes a temporary and never waits for its flush or rename. So a
// killed game loses at most the walk since its last crossing: the next
// start takes up the newest whole temporary of this boot in player.txt's
// stead. Temporaries of an earlier boot, cut short or older are removed.
#ifndef KESTREL_GAME_PLAYER_RECORD_H
#define KESTREL_GAME_PLAYER_RECORD_H

#include <string>

#include "game/math.h"
#include "game/player.h"
#include "game/store/chunk_files.h"

namespace game {

inline constexpr const char* PLAYER_RECORD_NAME = "player.txt";
inline constexpr const char* PLAYER_RECORD_FIRST_LINE = "kestrel player 1";
// 2^24 tiles, 2^28 pixels: as far as a float holds a step exactly.
inline constexpr std::int64_t MAX_PLAYER_CELL = std::int64_t{1} << 24;

struct PlayerPlace {
    Vec2i cell{10, 10};
    InteractMode mode = INTERACT;
};

enum PlaceStatus { PLACE_READ, PLACE_MISSING, PLACE_DAMAGED };

struct PlaceRead {
    PlaceStatus status = PLACE_MISSING;
    std::string why;  // when damaged or unreadable: one line naming the line
};

std::string player_record_path(const std::string& world_dir);
std::string encode_player_place(const PlayerPlace& place);
// why names the line at fault, as "line N: ...".
bool parse_player_place(const std::string& text, PlayerPlace* place, std::string* why);
// The newest place kept: the newest whole temporary of this boot, else the
// file.
PlaceRead read_player_place(const std::string& path, PlayerPlace* place);
// False, with errno, when the temporary could not be written; what was there
// before then stays.
bool save_player_place(ChunkFiles* files, const std::string& path, const PlayerPlace& place);
// Once the world is locked, before the first save: the newest whole
// temporary of this boot on the rest of its road, every other one removed.
void adopt_player_place(ChunkFiles* files, const std::string& path);

PlayerPlace place_of(const Player* player);
void put_player_at(Player* player, const PlayerPlace& place);

}  // namespace game

#endif
