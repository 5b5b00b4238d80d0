// Makes the frame benchmark's walk, bench/walk.krec: 10,000 frames through
// land never visited, crossing chunk borders (each generating, writing,
// saving and dropping chunks inside its frame) and collecting trees on the
// way. Run it again whenever the terrain generator or the recording's
// format changes, as a replay refuses a recording of either made otherwise:
//
//   make_walk bench/walk.krec
//
// The route is planned before the game starts: chunk by chunk from the
// start, only ever along two directions (right and down, or whichever pair
// reaches farthest) and over no lake chunk, so that every border crossed
// leads into land never seen. Along it the walk goes round water and cacti
// tile by tile and collects the trees in its way and beside it. The keys
// are pressed as the OS would press them, and the game records them with
// --record, in a fresh world in a temporary folder.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/main.h"
#include "game/terrain.h"
#include "raylib_test.h"
#include "tests/sdl_keys.h"

namespace fs = std::filesystem;

namespace {

constexpr int FRAMES = 10000;
constexpr std::int64_t ROUTE_LENGTH = 400;  // chunk borders, more than the frames can walk
constexpr std::int64_t WORLD_SEED = game::DEFAULT_WORLD_SEED;

struct Move {
    int step_key;
    int arrow_key;
    int dx;
    int dy;
};

enum MoveIndex { RIGHT_MOVE, DOWN_MOVE, LEFT_MOVE, UP_MOVE };

constexpr Move MOVES[] = {
    {KEY_D, KEY_RIGHT, 1, 0},
    {KEY_S, KEY_DOWN, 0, 1},
    {KEY_A, KEY_LEFT, -1, 0},
    {KEY_W, KEY_UP, 0, -1},
};

// One arrow every few frames, each in turn, so that trees beside the path
// are collected too.
constexpr int TAP_EVERY = 4;

// The 5 x 5 chunks around the player, in tiles.
constexpr std::int64_t WINDOW_TILES = 5 * game::CHUNK_SIZE;

enum Ground { OPEN, TREE, BLOCKED };

struct Walk {
    std::vector<game::Vec2i> route;
    std::size_t reached = 0;  // the route chunk the player has come to last
    int held_key = 0;
    int crossings = 0;
    game::Vec2i chunk{0, 0};
    // The search for the way on, kept between frames for their capacity.
    std::vector<signed char> came_by = std::vector<signed char>(WINDOW_TILES * WINDOW_TILES);
    std::vector<std::int64_t> queue;
};

Walk walk;

game::Vec2i player_cell() {
    return game::vec2_to_vec2i(game::get_player_grid_position(&game::player));
}

game::Vec2i chunk_of(game::Vec2i cell) {
    return game::Vec2i{cell.x >> 5, cell.y >> 5};
}

Ground ground(const game::Tile& tile) {
    if (tile.type != game::SOLID && tile.type != game::WATER) return OPEN;
    return tile.interactable && tile.is_tree ? TREE : BLOCKED;
}

// Looks only at cached chunks, so that the walk never loads one itself; a
// cell outside them counts as shut.
struct Window {
    game::Vec2i origin;  // its top-left cell
    const game::Chunk* chunks[5][5];

    Window(game::Vec2i centre) : origin{(centre.x - 2) * game::CHUNK_SIZE, (centre.y - 2) * game::CHUNK_SIZE} {
        for (std::int64_t i = 0; i < 5; ++i) {
            for (std::int64_t j = 0; j < 5; ++j) {
                auto found = game::world.chunks.find(game::Vec2i{centre.x - 2 + i, centre.y - 2 + j});
                chunks[i][j] = found == game::world.chunks.end() ? nullptr : &found->second;
            }
        }
    }

    Ground at(game::Vec2i cell) const {
        std::int64_t x = cell.x - origin.x;
        std::int64_t y = cell.y - origin.y;
        if (x < 0 || y < 0 || x >= WINDOW_TILES || y >= WINDOW_TILES) return BLOCKED;
        const game::Chunk* chunk = chunks[x >> 5][y >> 5];
        return chunk ? ground(chunk->tiles[x & 31][y & 31]) : BLOCKED;
    }
};

// The first move of a shortest way inside the loaded window from the
// player's cell into the target chunk, water and cacti shut, trees open (they
// are collected on the way); -1 when there is none.
int first_move_towards(game::Vec2i target) {
    game::Vec2i start = player_cell();
    Window window(chunk_of(start));
    auto index = [&](game::Vec2i cell) {
        return (cell.x - window.origin.x) * WINDOW_TILES + (cell.y - window.origin.y);
    };
    auto cell_at = [&](std::int64_t i) {
        return game::Vec2i{window.origin.x + i / WINDOW_TILES, window.origin.y + i % WINDOW_TILES};
    };
    constexpr signed char UNSEEN = -1;
    constexpr signed char START = 4;
    std::fill(walk.came_by.begin(), walk.came_by.end(), UNSEEN);
    walk.queue.clear();
    walk.queue.push_back(index(start));
    walk.came_by[static_cast<std::size_t>(index(start))] = START;
    for (std::size_t next = 0; next < walk.queue.size(); ++next) {
        game::Vec2i cell = cell_at(walk.queue[next]);
        if (chunk_of(cell) == target) {
            int move = -1;
            for (std::int64_t i = index(cell); walk.came_by[static_cast<std::size_t>(i)] != START;) {
                move = walk.came_by[static_cast<std::size_t>(i)];
                i = index(game::Vec2i{cell_at(i).x - MOVES[move].dx, cell_at(i).y - MOVES[move].dy});
            }
            return move;
        }
        for (int move = 0; move < 4; ++move) {
            game::Vec2i to{cell.x + MOVES[move].dx, cell.y + MOVES[move].dy};
            if (window.at(to) == BLOCKED) continue;
            auto& came_by = walk.came_by[static_cast<std::size_t>(index(to))];
            if (came_by != UNSEEN) continue;
            came_by = static_cast<signed char>(move);
            walk.queue.push_back(index(to));
        }
    }
    return -1;
}

// Straight towards the target chunk, for when the window shows no way yet.
int move_towards(game::Vec2i from, game::Vec2i target) {
    if (target.x != from.x) return target.x > from.x ? RIGHT_MOVE : LEFT_MOVE;
    return target.y > from.y ? DOWN_MOVE : UP_MOVE;
}

using sdl_keys::push_key;

void tap(int key) {
    push_key(key, true);
    push_key(key, false);
}

void hold(int key) {
    if (walk.held_key == key) return;
    if (walk.held_key != 0) push_key(walk.held_key, false);
    push_key(key, true);
    walk.held_key = key;
}

// The keys of the next frame: on towards the next chunk of the route; a route
// chunk further on that a detour has come to counts as reached.
void steer(game::Vec2i cell) {
    game::Vec2i chunk = chunk_of(cell);
    for (std::size_t k = walk.reached + 1; k < walk.route.size() && k <= walk.reached + 3; ++k) {
        if (walk.route[k] == chunk) walk.reached = k;
    }
    if (walk.reached + 1 >= walk.route.size()) return;
    game::Vec2i target = walk.route[walk.reached + 1];
    int way = first_move_towards(target);
    const Move& move = MOVES[way >= 0 ? way : move_towards(chunk, target)];
    Window window(chunk);
    if (window.at(game::Vec2i{cell.x + move.dx, cell.y + move.dy}) == TREE) tap(move.arrow_key);
    hold(move.step_key);
}

void on_frame(int frame) {
    game::Vec2i cell = player_cell();
    if (chunk_of(cell) != walk.chunk) {
        ++walk.crossings;
        walk.chunk = chunk_of(cell);
    }
    if (frame % TAP_EVERY == 0) tap(MOVES[(frame / TAP_EVERY) % 4].arrow_key);
    steer(cell);
}

bool lake_chunk(std::int64_t x, std::int64_t y) {
    return game::get_biome_type(x * game::CHUNK_SIZE + 16, y * game::CHUNK_SIZE + 16, WORLD_SEED).type == game::LAKE;
}

// The farthest chunk reachable from (0, 0) by steps of (sx, 0) and (0, sy)
// over land, at most ROUTE_LENGTH steps away, and the steps there.
std::vector<game::Vec2i> monotone_route(std::int64_t sx, std::int64_t sy) {
    constexpr std::int64_t N = ROUTE_LENGTH + 1;
    std::vector<char> reachable(static_cast<std::size_t>(N * N));
    auto at = [&](std::int64_t i, std::int64_t j) -> char& { return reachable[static_cast<std::size_t>(i * N + j)]; };
    std::int64_t best_i = 0;
    std::int64_t best_j = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        for (std::int64_t j = 0; i + j <= ROUTE_LENGTH; ++j) {
            bool from = i + j == 0 || (i > 0 && at(i - 1, j)) || (j > 0 && at(i, j - 1));
            at(i, j) = from && !lake_chunk(sx * i, sy * j);
            if (at(i, j) && i + j > best_i + best_j) {
                best_i = i;
                best_j = j;
            }
        }
    }
    std::vector<game::Vec2i> route{game::Vec2i{sx * best_i, sy * best_j}};
    for (std::int64_t i = best_i, j = best_j; i + j > 0; route.push_back(game::Vec2i{sx * i, sy * j})) {
        if (i > 0 && at(i - 1, j)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(route.begin(), route.end());
    return route;
}

std::vector<game::Vec2i> plan_route() {
    std::vector<game::Vec2i> best;
    for (std::int64_t sx : {1, -1}) {
        for (std::int64_t sy : {1, -1}) {
            std::vector<game::Vec2i> route = monotone_route(sx, sy);
            if (route.size() > best.size()) best = route;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_walk FILE\n");
        return 2;
    }
    fs::path output = fs::absolute(argv[1]);
    walk.route = plan_route();
    std::string pattern = (fs::temp_directory_path() / "kestrel-walk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path dir = pattern;
    fs::create_directories(dir / "assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "assets/tiles.png", dir / "assets/tiles.png");
    fs::current_path(dir);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The game's lines, one per tree, stay out of the way.
    if (!std::freopen("game-output.txt", "w", stdout)) return 1;

    game::Options options;
    options.record = output.string();
    raylib_test::set_fixed_frame_time(static_cast<float>(1.0 / 60.0));
    raylib_test::end_after_frames(FRAMES);
    raylib_test::set_frame_hook(on_frame);
    game::main(options);

    game::Vec2i end = player_cell();
    std::fprintf(stderr,
                 "make_walk: %d frames, %d chunk borders crossed, %lld trees collected, ended at (%lld, %lld); "
                 "%s is %lld bytes\n",
                 FRAMES, walk.crossings, static_cast<long long>(game::player.trees), static_cast<long long>(end.x),
                 static_cast<long long>(end.y), output.c_str(), static_cast<long long>(fs::file_size(output)));
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
