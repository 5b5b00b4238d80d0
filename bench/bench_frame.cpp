// The frame budget on the real game loop: a long walk through land never
// visited, crossing chunk borders (each generating, writing, saving and
// dropping chunks inside its frame) and collecting trees on the way, with no
// frame-rate cap. Prints how long update and draw took, frame by frame, the
// start-up time to the first presented frame and the peak resident memory,
// and the floor under a frame: one clear and one copy of the whole window,
// presented, with the ratio of an ordinary frame (no border, no tree) to it.
//
//   bench_frame            headless: SDL's dummy video driver, software renderer
//   bench_frame --window   a real window on $DISPLAY (e.g. under xvfb-run), SDL's
//                          default renderer (OpenGL)
//   --hash                 with either, also a hash of every frame's pixels, so
//                          that a change meant to keep the picture can be shown
//                          to keep it
//   --paced                with either, the game's own 60 frames a second, as a
//                          player has it: the kernel's flushes then finish
//                          between frames rather than under the next ones
//
// The walk's world lies under $TMPDIR (or /tmp), so that it can be timed on
// any file system.
//
// The route is planned before the game starts: chunk by chunk from the start,
// only ever along two directions (right and down, or whichever pair reaches
// farthest) and over no lake chunk, so that every border crossed leads into
// land never seen. Along it the walk goes round water and cacti tile by tile
// and collects the trees in its way and beside it. Each run starts the walk in
// a child process, in a fresh temporary working directory, so that start-up
// is timed from the process's start and every chunk is new land.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/main.h"
#include "raylib_test.h"
#include "game/terrain.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FRAMES = 10000;
constexpr std::int64_t ROUTE_LENGTH = 400;  // chunk borders, more than the frames can walk
constexpr double BUDGET_SECONDS = 1.0 / 60.0;
constexpr const char* START_VARIABLE = "KESTREL_FRAME_BENCH_START";
constexpr const char* ROUTE_FILE = "route.txt";
constexpr std::int64_t WORLD_SEED = 10172020;  // the game's
constexpr int FLOOR_REPEATS = 300;
// The overlay's three lines of text lie above this row; below it is only the world.
constexpr int OVERLAY_BOTTOM = 65;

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

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3;

struct Walk {
    std::vector<raylib_test::FrameTimes> times = std::vector<raylib_test::FrameTimes>(FRAMES);
    std::vector<char> crossed = std::vector<char>(FRAMES);
    std::vector<char> collected = std::vector<char>(FRAMES);  // a tree collected
    long output_size = 0;
    game::Vec2i chunk{0, 0};
    int crossings = 0;
    std::vector<game::Vec2i> route;
    std::size_t reached = 0;  // the route chunk the player has come to last
    int held_key = 0;
    // The search for the way on, kept between frames for their capacity.
    std::vector<signed char> came_by = std::vector<signed char>(WINDOW_TILES * WINDOW_TILES);
    std::vector<std::int64_t> queue;
    bool hashing = false;
    std::uint64_t frames_hash = FNV_OFFSET;
    std::uint64_t world_hash = FNV_OFFSET;  // of the rows below the overlay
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
    auto index = [&](game::Vec2i cell) { return (cell.x - window.origin.x) * WINDOW_TILES + (cell.y - window.origin.y); };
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

void hold(int key) {
    if (walk.held_key == key) return;
    if (walk.held_key != 0) raylib_test::set_key_down(walk.held_key, false);
    raylib_test::set_key_down(key, true);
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
    if (window.at(game::Vec2i{cell.x + move.dx, cell.y + move.dy}) == TREE) raylib_test::tap_key(move.arrow_key);
    hold(move.step_key);
}

// FNV-1a over 64-bit words: quick enough for every frame of the walk.
std::uint64_t hash_words(std::uint64_t hash, const std::uint8_t* from, const std::uint8_t* to) {
    for (; from + 8 <= to; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        hash = (hash ^ word) * FNV_PRIME;
    }
    return hash;
}

void hash_frame() {
    raylib_test::Pixels pixels = raylib_test::read_pixels();
    const std::uint8_t* begin = pixels.rgba.data();
    const std::uint8_t* end = begin + pixels.rgba.size();
    const std::uint8_t* world = begin + std::min<std::size_t>(pixels.rgba.size(), std::size_t{4} * pixels.width * OVERLAY_BOTTOM);
    walk.frames_hash = hash_words(walk.frames_hash, begin, end);
    walk.world_hash = hash_words(walk.world_hash, world, end);
}

void on_frame(int frame) {
    if (frame > 0) walk.times[static_cast<std::size_t>(frame - 1)] = raylib_test::last_frame_times();
    if (walk.hashing) hash_frame();
    game::Vec2i cell = player_cell();
    game::Vec2i chunk = chunk_of(cell);
    if (chunk != walk.chunk) {
        walk.crossed[static_cast<std::size_t>(frame)] = 1;
        ++walk.crossings;
        walk.chunk = chunk;
    }
    // The game prints one line per tree collected, and flushes it.
    long output_size = std::ftell(stdout);
    walk.collected[static_cast<std::size_t>(frame)] = output_size != walk.output_size;
    walk.output_size = output_size;
    if (frame % TAP_EVERY == 0) raylib_test::tap_key(MOVES[(frame / TAP_EVERY) % 4].arrow_key);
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

struct Summary {
    double median;
    double p99;
    double max;
    int over_budget;
};

Summary summarise(std::vector<double> seconds) {
    if (seconds.empty()) return Summary{0, 0, 0, 0};
    std::sort(seconds.begin(), seconds.end());
    std::size_t n = seconds.size();
    auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    Summary s{seconds[n / 2], seconds[rank - 1], seconds.back(), 0};
    for (double t : seconds) s.over_budget += t > BUDGET_SECONDS;
    return s;
}

void print_row(std::FILE* out, const char* name, Summary s) {
    std::fprintf(out, "  %-24s %9.3f %9.3f %9.3f %12d\n", name, s.median * 1e3, s.p99 * 1e3, s.max * 1e3,
                 s.over_budget);
}

const char* frame_kind(std::size_t f) {
    if (walk.crossed[f]) return walk.collected[f] ? "border and tree" : "border";
    return walk.collected[f] ? "tree" : "plain";
}

// Frame 0 is left out: it is start-up's, which is timed on its own. Gives the
// ordinary frames' summary.
Summary print_frames(std::FILE* out) {
    std::vector<double> update;
    std::vector<double> draw;
    std::vector<double> total;
    std::vector<double> border;
    std::vector<double> tree;
    std::vector<double> plain;
    std::vector<std::size_t> order;
    for (std::size_t f = 1; f < FRAMES; ++f) {
        const raylib_test::FrameTimes& t = walk.times[f];
        double sum = t.update_seconds + t.draw_seconds;
        update.push_back(t.update_seconds);
        draw.push_back(t.draw_seconds);
        total.push_back(sum);
        (walk.crossed[f] ? border : walk.collected[f] ? tree : plain).push_back(sum);
        order.push_back(f);
    }
    std::fprintf(out, "frames 1 to %d, milliseconds:\n", FRAMES - 1);
    std::fprintf(out, "  %-24s %9s %9s %9s %12s\n", "", "median", "p99", "max", "over 16.7 ms");
    print_row(out, "update", summarise(update));
    print_row(out, "draw", summarise(draw));
    print_row(out, "total", summarise(total));
    char name[64];
    std::snprintf(name, sizeof name, "total, %zu crossing", border.size());
    print_row(out, name, summarise(border));
    std::snprintf(name, sizeof name, "total, %zu with a tree", tree.size());
    print_row(out, name, summarise(tree));
    std::snprintf(name, sizeof name, "total, %zu others", plain.size());
    print_row(out, name, summarise(plain));
    std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                      [&](std::size_t a, std::size_t b) { return total[a - 1] > total[b - 1]; });
    std::fprintf(out, "slowest frames:\n");
    for (int i = 0; i < 5; ++i) {
        std::size_t f = order[static_cast<std::size_t>(i)];
        std::fprintf(out, "  %5zu %-16s update %8.3f draw %8.3f\n", f, frame_kind(f), walk.times[f].update_seconds * 1e3,
                     walk.times[f].draw_seconds * 1e3);
    }
    return summarise(plain);
}

SDL_Window* game_window() {
    for (Uint32 id = 1; id < 16; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
    }
    return nullptr;
}

double median_seconds(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// The floor on the window's surface, for a software renderer: clear, copy an
// opaque window-sized image, present.
double surface_floor(SDL_Window* window) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return 0;
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, target->w, target->h, 32, target->format->format);
    SDL_FillRect(image, nullptr, SDL_MapRGB(image->format, 90, 140, 60));
    SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
    std::vector<double> seconds;
    for (int i = 0; i < FLOOR_REPEATS; ++i) {
        Clock::time_point start = Clock::now();
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        SDL_BlitSurface(image, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(window);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    SDL_FreeSurface(image);
    return median_seconds(seconds);
}

// The same through a GPU renderer: clear, copy a window-sized texture, present.
double renderer_floor(SDL_Renderer* renderer) {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    SDL_Texture* image = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
    std::vector<Uint32> texels(static_cast<std::size_t>(width) * height, 0xFF5A8C3C);
    SDL_UpdateTexture(image, nullptr, texels.data(), width * 4);
    SDL_SetTextureBlendMode(image, SDL_BLENDMODE_NONE);
    std::vector<double> seconds;
    for (int i = 0; i < FLOOR_REPEATS; ++i) {
        Clock::time_point start = Clock::now();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, image, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    SDL_DestroyTexture(image);
    return median_seconds(seconds);
}

// Measured on the game's own window once the walk is over. A window with no
// renderer of its own is drawn by a software renderer on its surface.
double floor_seconds() {
    SDL_Window* window = game_window();
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    SDL_RendererInfo info{};
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 && !(info.flags & SDL_RENDERER_SOFTWARE)) {
        return renderer_floor(renderer);
    }
    return window ? surface_floor(window) : 0;
}

const char* renderer_name() {
    SDL_Window* window = game_window();
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    SDL_RendererInfo info;
    if (!renderer) return "software, on the window's surface";
    return SDL_GetRendererInfo(renderer, &info) == 0 ? info.name : "unknown";
}

long count_lines_starting(const char* path, const char* prefix) {
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
}

struct Options {
    bool window = false;
    bool hashing = false;
    bool paced = false;
};

// The child: the walk itself, in the working directory the parent made.
int run_walk(const Options& options) {
    if (!options.window) setenv("SDL_VIDEODRIVER", "dummy", 1);
    walk.hashing = options.hashing;
    const char* start_text = std::getenv(START_VARIABLE);
    Clock::time_point start = start_text ? Clock::time_point(Clock::duration(std::atoll(start_text))) : Clock::now();

    // The game's own lines (one per collected tree) go to a file; the report
    // to the real standard output.
    std::FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report || !std::freopen("game-output.txt", "w", stdout)) return 1;

    std::ifstream route(ROUTE_FILE);
    for (game::Vec2i chunk; route >> chunk.x >> chunk.y;) walk.route.push_back(chunk);
    if (walk.route.size() < 2) {
        std::fprintf(stderr, "bench_frame: no route in %s\n", ROUTE_FILE);
        return 1;
    }

    if (!options.paced) raylib_test::set_fixed_frame_time(static_cast<float>(1.0 / 60.0));
    raylib_test::end_after_frames(FRAMES);
    raylib_test::set_frame_hook([](int frame) { on_frame(frame); });
    game::main();
    walk.times[FRAMES - 1] = raylib_test::last_frame_times();
    std::fflush(stdout);

    std::size_t chunk_files = 0;
    for (const auto& entry : fs::directory_iterator("data/worlds/test_world/chunks")) {
        chunk_files += entry.path().extension() == ".chunk";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double startup = std::chrono::duration<double>(walk.times[0].presented - start).count();

    game::Vec2i end = player_cell();
    std::fprintf(report, "bench_frame: %s, video driver %s, renderer %s; %d frames, %s\n",
                 options.window ? "window" : "headless", SDL_GetCurrentVideoDriver(), renderer_name(), FRAMES,
                 options.paced ? "paced at 60 a second" : "no frame-rate cap");
    std::fprintf(report, "route: %zu chunk borders planned from (0, 0) to (%lld, %lld); %zu reached\n",
                 walk.route.size() - 1, static_cast<long long>(walk.route.back().x),
                 static_cast<long long>(walk.route.back().y), walk.reached);
    std::fprintf(report, "walk: %d chunk borders crossed, %zu chunks generated, %ld trees collected, ended at (%lld, %lld)\n",
                 walk.crossings, chunk_files, count_lines_starting("game-output.txt", "Collected Tree from"),
                 static_cast<long long>(end.x), static_cast<long long>(end.y));
    std::fprintf(report, "start-up to the first presented frame: %.1f ms\n", startup * 1e3);
    std::fprintf(report, "peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    Summary ordinary = print_frames(report);
    double floor = floor_seconds();
    std::fprintf(report, "floor, one clear and one copy of the whole window, presented: %.3f ms (median of %d)\n",
                 floor * 1e3, FLOOR_REPEATS);
    std::fprintf(report, "ordinary frames: median %.3f ms, %.2f times the floor\n", ordinary.median * 1e3,
                 floor > 0 ? ordinary.median / floor : 0.0);
    if (options.hashing) {
        std::fprintf(report, "frame hashes: whole frames %016llx, below the overlay %016llx\n",
                     static_cast<unsigned long long>(walk.frames_hash), static_cast<unsigned long long>(walk.world_hash));
    }
    std::fclose(report);
    return 0;
}

// The parent: a fresh working directory with the atlas, and the walk started
// in it as a new process.
int spawn_walk(const Options& options) {
    if (options.window && !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_frame --window needs a display: run it under xvfb-run\n");
        return 1;
    }
    // $TMPDIR, so that the walk can be timed on another file system.
    std::string pattern = (fs::temp_directory_path() / "kestrel-frame-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path dir = pattern;
    fs::create_directories(dir / "assets");
    fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "assets/tiles.png", dir / "assets/tiles.png");
    std::ofstream route(dir / ROUTE_FILE);
    for (game::Vec2i chunk : plan_route()) route << chunk.x << ' ' << chunk.y << '\n';
    route.close();
    std::string self = fs::read_symlink("/proc/self/exe");
    fs::path old_dir = fs::current_path();
    fs::current_path(dir);

    char walk_flag[] = "--walk";
    char window_flag[] = "--window";
    char hash_flag[] = "--hash";
    char paced_flag[] = "--paced";
    char* argv[5] = {self.data(), walk_flag, nullptr, nullptr, nullptr};
    int argc = 2;
    if (options.window) argv[argc++] = window_flag;
    if (options.hashing) argv[argc++] = hash_flag;
    if (options.paced) argv[argc++] = paced_flag;
    std::string start = std::to_string(Clock::now().time_since_epoch().count());
    setenv(START_VARIABLE, start.c_str(), 1);
    pid_t child = 0;
    int status = 1;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) == 0) waitpid(child, &status, 0);

    fs::current_path(old_dir);
    fs::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool walk_here = false;
    Options options;
    for (int i = 1; i < argc; ++i) {
        walk_here = walk_here || std::strcmp(argv[i], "--walk") == 0;
        options.window = options.window || std::strcmp(argv[i], "--window") == 0;
        options.hashing = options.hashing || std::strcmp(argv[i], "--hash") == 0;
        options.paced = options.paced || std::strcmp(argv[i], "--paced") == 0;
    }
    return walk_here ? run_walk(options) : spawn_walk(options);
}
