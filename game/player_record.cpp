#include "player_record.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "chunk_io.h"
#include "world_record.h"

namespace game {

namespace {

bool parse_mode(const std::string& name, InteractMode* mode) {
    for (InteractMode m : {INTERACT, ATTACK, STEAL}) {
        if (name == enum_name(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

bool within_reach(std::int64_t v) {
    return v >= -MAX_PLAYER_CELL && v <= MAX_PLAYER_CELL;
}

bool fail(std::string* why, int line, const std::string& what) {
    *why = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

std::string player_record_path(const std::string& world_dir) {
    return world_dir + "/" + PLAYER_RECORD_NAME;
}

std::string encode_player_place(const PlayerPlace& place) {
    return std::string(PLAYER_RECORD_FIRST_LINE) + "\ncell " + std::to_string(place.cell.x) + " " +
           std::to_string(place.cell.y) + "\nmode " + enum_name(place.mode) + "\n";
}

bool parse_player_place(const std::string& text, PlayerPlace* place, std::string* why) {
    std::istringstream in(text);
    std::string lines[3];
    for (int i = 0; i < 3; ++i) {
        if (!std::getline(in, lines[i]) || in.eof()) return fail(why, i + 1, "missing or cut short");
    }
    std::string extra;
    if (std::getline(in, extra)) return fail(why, 4, "more than three lines");
    if (lines[0] != PLAYER_RECORD_FIRST_LINE) {
        return fail(why, 1, std::string("not \"") + PLAYER_RECORD_FIRST_LINE + "\"");
    }
    std::string x_text;
    std::string y_text;
    std::istringstream cell(lines[1]);
    std::string word;
    PlayerPlace read;
    if (!(cell >> word >> x_text >> y_text) || word != "cell" || (cell >> extra) ||
        !parse_int64(x_text, &read.cell.x) || !parse_int64(y_text, &read.cell.y)) {
        return fail(why, 2, "not \"cell X Y\" with two whole numbers");
    }
    if (!within_reach(read.cell.x) || !within_reach(read.cell.y)) return fail(why, 2, "the cell is out of reach");
    std::istringstream mode(lines[2]);
    std::string name;
    if (!(mode >> word >> name) || word != "mode" || (mode >> extra) || !parse_mode(name, &read.mode)) {
        return fail(why, 3, "not \"mode INTERACT\", \"mode ATTACK\" or \"mode STEAL\"");
    }
    *place = read;
    return true;
}

PlaceRead read_player_place(const std::string& path, PlayerPlace* place) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return PlaceRead{PLACE_MISSING, ""};
        return PlaceRead{PLACE_DAMAGED, std::string("cannot be read: ") + std::strerror(errno)};
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    if (!parse_player_place(text.str(), place, &why)) return PlaceRead{PLACE_DAMAGED, why};
    return PlaceRead{PLACE_READ, ""};
}

// A temporary flushed and renamed over the file, and the folder flushed: on
// the frame's thread, at a crossing, and cheap beside the crossing's chunks.
bool save_player_place(const std::string& path, const PlayerPlace& place) {
    return write_file_atomically(path, encode_player_place(place));
}

PlayerPlace place_of(const Player* player) {
    return PlayerPlace{vec2_to_vec2i(get_player_grid_position(player)), player->mode};
}

void put_player_at(Player* player, const PlayerPlace& place) {
    player->pos = Vec2{static_cast<float>(place.cell.x) * 16.0f, static_cast<float>(place.cell.y) * 16.0f};
    player->mode = place.mode;
    player->camera.target = Vec2{player->pos.x + 8.0f, player->pos.y + 8.0f};
}

}  // namespace game
