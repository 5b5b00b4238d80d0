/*
 * Turns the player's cell and mode into a short text record and back, and chooses between the file
 * and the temporaries that saves left beside it. Reading tries the temporaries through
 * newest_whole and falls back to the file; adopt_player_place makes the same choice, but removes
 * the others and hands the chosen one on to be finished. Parsing fills the caller's place only
 * once the whole text has passed, so a damaged record leaves it as it was.
 */
#include "game/player_record.h"
#include "game/format.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "game/store/chunk_io.h"
#include "game/store/file_calls.h"
#include "game/store/world_record.h"

namespace game {

namespace {

// Compares with enum_name, which encode_player_place also writes, so the names read and written
// stay the same.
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

// Returns false so that the parser can report and leave in one statement.
bool fail(std::string* why, int line, const std::string& what) {
    *why = "line " + std::to_string(line) + ": " + what;
    return false;
}

PlaceRead read_place_file(const std::string& path, PlayerPlace* place) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // No file is the ordinary case of a world without a record; other failures to open count
        // as damage.
        if (errno == ENOENT) return PlaceRead{PLACE_MISSING, ""};
        return PlaceRead{PLACE_DAMAGED, std::string("cannot be read: ") + std::strerror(errno)};
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    if (!parse_player_place(text.str(), place, &why)) return PlaceRead{PLACE_DAMAGED, why};
    return PlaceRead{PLACE_READ, ""};
}

struct PlaceTemporary {
    std::string path;
    std::uint64_t n = 0;  // 0: not of this boot
};

// The save number in a temporary's name when this boot wrote it.
std::uint64_t this_boots_number(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return 0;
    std::int64_t n = 0;
    bool parsed = parse_int64(name.substr(prefix.size(), name.size() - prefix.size() - 4), &n);
    // The name is built again from the number and compared whole, which turns away other spellings
    // such as 007 for 7.
    return parsed && n > 0 && name == prefix + std::to_string(n) + ".tmp" ? static_cast<std::uint64_t>(n) : 0;
}

// Every temporary beside the file, those of this boot first, newest first;
// ".player.txt.tmp" and ".player.txt.<n>.tmp" too, as earlier builds named
// them.
std::vector<PlaceTemporary> place_temporaries(const std::string& path, const std::string& boot_id) {
    std::string folder = directory_of(path) + "/";
    // For a path that ends in /player.txt this makes ".player.txt.". Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, so the whole path is the name.
    std::string own(1, '.');
    own.append(path, path.rfind('/') + 1).append(1, '.');
    std::string this_boot;
    if (!boot_id.empty()) this_boot.append(own).append(boot_id).append(".");
    std::vector<PlaceTemporary> found;
    DIR* listing = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list.
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        std::string name = entry->d_name;
        // Three characters past the prefix are enough, because its last dot may also be the dot of
        // ".tmp": ".player.txt.tmp" is 12 + 3 long.
        if (name.size() < own.size() + 3 || name.compare(0, own.size(), own) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        found.push_back({folder + name, this_boot.empty() ? 0 : this_boots_number(name, this_boot)});
    }
    if (listing) closedir(listing);
    std::sort(found.begin(), found.end(), [](const PlaceTemporary& a, const PlaceTemporary& b) { return a.n > b.n; });
    return found;
}

// The newest of this boot that holds a whole place, or none (the count):
// one cut short by a kill was never promised, so an older one stands.
std::size_t newest_whole(const std::vector<PlaceTemporary>& temps, PlayerPlace* place) {
    // The list has this boot's temporaries in front, so the first number 0 ends the search.
    for (std::size_t i = 0; i < temps.size() && temps[i].n > 0; ++i) {
        if (read_place_file(temps[i].path, place).status == PLACE_READ) return i;
    }
    return temps.size();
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
        // eof after a line was read means the line had no newline. A record cut just before its
        // last newline is refused too, though its words look whole.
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
    // The second read of extra must fail: a word after Y damages the line.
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

// A temporary left of this boot is newer than the file: every older one is
// removed before a save takes the file's name.
PlaceRead read_player_place(const std::string& path, PlayerPlace* place) {
    std::vector<PlaceTemporary> temps = place_temporaries(path, this_boot_id());
    // An index below the count means that newest_whole has already filled place.
    if (newest_whole(temps, place) < temps.size()) return PlaceRead{PLACE_READ, ""};
    return read_place_file(path, place);
}

bool save_player_place(ChunkFiles* files, const std::string& path, const PlayerPlace& place) {
    return save_record(files, path, encode_player_place(place));
}

void adopt_player_place(ChunkFiles* files, const std::string& path) {
    std::vector<PlaceTemporary> temps = place_temporaries(path, files->boot_id);
    PlayerPlace place;
    std::size_t newest = newest_whole(temps, &place);
    for (std::size_t i = 0; i < temps.size(); ++i) {
        // With no whole temporary, newest is the count, which no index equals, so all of them are
        // removed.
        if (i != newest) file_calls.unlink(temps[i].path.c_str());
    }
    if (newest < temps.size()) adopt_record_save(files, path, temps[newest].path, temps[newest].n);
}

PlayerPlace place_of(const Player* player) {
    return PlayerPlace{vec2_to_vec2i(get_player_grid_position(player)), player->mode};
}

void put_player_at(Player* player, const PlayerPlace& place) {
    // The cell's top left corner in pixels, from which get_player_grid_position finds the same
    // cell again: 10 becomes 160, and 160 / 16 is 10.
    player->pos = Vec2{static_cast<float>(place.cell.x) * 16.0f, static_cast<float>(place.cell.y) * 16.0f};
    player->mode = place.mode;
    // Set here as well as in handle_player_camera, so that a state hashed or drawn before the next
    // update already looks at the new place.
    player->camera.target = Vec2{player->pos.x + 8.0f, player->pos.y + 8.0f};
}

}  // namespace game
