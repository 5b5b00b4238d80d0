// The frame budget on the real game loop: the recorded walk bench/walk.krec
// (10,000 frames through land never visited, crossing chunk borders and
// collecting trees; see make_walk.cpp) replayed as `kestrel --replay
// --benchmark` replays it, with no frame-rate cap. Prints the game's own
// summary of the frames (start-up, peak memory, update, draw and frame
// times, crossings and trees on their own), then the floor under a frame:
// one clear and one copy of the whole window, presented, with the ratio of
// an ordinary frame (no border, no tree) to it.
//
//   bench_frame            headless: SDL's dummy video driver, software renderer
//   bench_frame --window   a real window on $DISPLAY (e.g. under xvfb-run), SDL's
//                          default renderer (OpenGL)
//   --hash                 with either, also a hash of every frame's pixels, so
//                          that a change meant to keep the picture can be shown
//                          to keep it
//   --record               with either, the walk recorded as it is replayed,
//                          as --record records play, and the frames' times
//                          with and without the recording's work compared
//   --gamepad              with either, a gamepad plugged in (SDL's virtual
//                          joystick) and keys of one's own loaded, which the
//                          frame loop then reads every frame; and, after the
//                          walk, the frame in which a key press and a button
//                          press each reach the player, and the time of one
//                          write of player.txt
//
// The walk's world lies under $TMPDIR (or /tmp), so that it can be timed on
// any file system. Each run is a child process in a fresh temporary working
// directory, so that every run starts cold and every chunk is new land.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/main.h"
#include "game/player_record.h"
#include "raylib_test.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* WALK = KESTREL_SOURCE_DIR "/bench/walk.krec";
constexpr const char* GAME_OUTPUT = "game-output.txt";
constexpr int FLOOR_REPEATS = 300;
// The overlay's three lines of text lie above this row; below it is only the world.
constexpr int OVERLAY_BOTTOM = 65;

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3;

struct Hashes {
    std::uint64_t frames = FNV_OFFSET;
    std::uint64_t world = FNV_OFFSET;  // of the rows below the overlay
};

Hashes hashes;
bool hashing = false;
bool with_gamepad = false;

SDL_Joystick* virtual_pad = nullptr;

// SDL's own gamepad, which needs SDL's joysticks, so it is plugged in once the
// game has opened its window.
void plug_in_pad() {
    int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
    virtual_pad = SDL_JoystickOpen(device);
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
    const std::uint8_t* world =
        begin + std::min<std::size_t>(pixels.rgba.size(), std::size_t{4} * pixels.width * OVERLAY_BOTTOM);
    hashes.frames = hash_words(hashes.frames, begin, end);
    hashes.world = hash_words(hashes.world, world, end);
}

void on_frame(int frame) {
    if (with_gamepad && frame == 0) plug_in_pad();
    if (hashing) hash_frame();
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

// The median and p99 of a row of the game's summary, in milliseconds.
struct Row {
    double median = 0;
    double p99 = 0;
};

// A row of the summary: its name in 24 columns after two spaces, then the
// figures.
constexpr std::size_t NAME_COLUMNS = 24;

std::string row_name(const std::string& line) {
    if (line.size() < 2 + NAME_COLUMNS) return "";
    std::string name = line.substr(2, NAME_COLUMNS);
    return name.substr(0, name.find_last_not_of(' ') + 1);
}

Row row_figures(const std::string& line) {
    Row row;
    std::sscanf(line.c_str() + 2 + NAME_COLUMNS, "%lf %lf", &row.median, &row.p99);
    return row;
}

double percent(double from, double to) {
    return from > 0 ? (to - from) / from * 100 : 0;
}

struct Options {
    bool window = false;
    bool hashing = false;
    bool record = false;
    bool gamepad = false;
};

// What the gamepad and the keys of one's own are read against, every frame.
constexpr const char* REBINDING = "walk_right = L MIDDLE_RIGHT\nact_up = I UP RIGHT_FACE_UP\nmode_steal = THREE P\n";

// The frame a press made after frame 10 (a key) and after frame 20 (a
// button) first moves the player in, played from the start of a new world.
struct Reach {
    int key_frame = -1;
    int button_frame = -1;
};

Reach reach;
float last_x = 0;

void press_and_watch(int frame) {
    if (frame == 0) plug_in_pad();
    if (frame > 0 && game::player.pos.x != last_x) {
        (frame < 20 ? reach.key_frame : reach.button_frame) = frame;
    }
    last_x = game::player.pos.x;
    SDL_Event key{};
    key.key.keysym.scancode = SDL_SCANCODE_D;
    if (frame == 10 || frame == 11) {
        key.type = frame == 10 ? SDL_KEYDOWN : SDL_KEYUP;
        SDL_PushEvent(&key);
    }
    if (frame == 20 || frame == 21)
        SDL_JoystickSetVirtualButton(virtual_pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, frame == 20);
}

Reach measure_reach() {
    raylib_test::reset();  // SDL's hints go with it
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    raylib_test::set_frame_hook(press_and_watch);
    raylib_test::end_after_frames(30);
    game::Options play;
    play.world = "reach";
    game::main(play);
    return reach;
}

// player.txt as it is kept at every crossing, on the walk's file system: the
// frame's part of it, with the flushes taken between crossings as the frames
// between them take them.
double place_write_seconds() {
    game::ChunkFiles files;
    game::open_chunk_files(&files, ".");
    std::vector<double> seconds;
    for (int i = 0; i < FLOOR_REPEATS; ++i) {
        Clock::time_point start = Clock::now();
        game::save_player_place(&files, "player.txt", game::PlayerPlace{{i, -i}, game::ATTACK});
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        game::reap_chunk_flushes(&files);
    }
    game::wait_for_chunk_flushes(&files, game::CLOSE_WAIT_SECONDS);
    game::close_chunk_files(&files);
    return median_seconds(seconds);
}

// The child: the replay itself, in the working directory the parent made.
// The game's summary goes to the report, its lines of trees collected do not.
int replay_walk(const Options& options) {
    if (!options.window) setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report || !std::freopen(GAME_OUTPUT, "w", stdout)) return 1;

    game::Options replay;
    replay.replay = WALK;
    replay.headless = !options.window;
    replay.benchmark = true;
    replay.into = "world";
    // The command line keeps --record and --replay apart; here the replay
    // stands in for a player, to time what recording adds to play.
    if (options.record) replay.record = "walk-again.krec";
    if (options.gamepad) {
        // SDL's dummy window never has the focus SDL otherwise asks of gamepad events.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        std::ofstream("controls.conf") << REBINDING;
        replay.controls = "controls.conf";
    }
    hashing = options.hashing;
    with_gamepad = options.gamepad;
    raylib_test::set_frame_hook(on_frame);
    game::main(replay);
    std::fflush(stdout);

    std::fprintf(report, "bench_frame: %s, video driver %s, renderer %s, no frame-rate cap%s%s\n",
                 options.window ? "window" : "headless", SDL_GetCurrentVideoDriver(), renderer_name(),
                 options.record ? ", recorded as it plays" : "",
                 options.gamepad ? ", a gamepad plugged in and keys of one's own" : "");
    std::ifstream output(GAME_OUTPUT);
    Row frame;
    Row unrecorded;
    Row ordinary;
    long trees = 0;
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("Collected Tree from", 0) == 0) {
            ++trees;
            continue;
        }
        std::string name = row_name(line);
        if (name == "frame") frame = row_figures(line);
        if (name == "frame less recording") unrecorded = row_figures(line);
        if (name.ends_with(" others")) ordinary = row_figures(line);
        std::fprintf(report, "%s\n", line.c_str());
    }
    std::size_t chunk_files = 0;
    for (const auto& entry : fs::directory_iterator("world/chunks")) {
        chunk_files += entry.path().extension() == ".chunk";
    }
    std::fprintf(report, "walk: %zu chunk files made, %ld trees collected\n", chunk_files, trees);
    double floor = floor_seconds();
    std::fprintf(report, "floor, one clear and one copy of the whole window, presented: %.3f ms (median of %d)\n",
                 floor * 1e3, FLOOR_REPEATS);
    std::fprintf(report, "ordinary frames: median %.3f ms, %.2f times the floor\n", ordinary.median,
                 floor > 0 ? ordinary.median / (floor * 1e3) : 0.0);
    if (options.record) {
        std::fprintf(report,
                     "frames with --record: median %.3f ms, %+.1f %% on %.3f ms; p99 %.3f ms, %+.1f %% on %.3f ms\n",
                     frame.median, percent(unrecorded.median, frame.median), unrecorded.median, frame.p99,
                     percent(unrecorded.p99, frame.p99), unrecorded.p99);
    }
    if (options.hashing) {
        std::fprintf(report, "frame hashes: whole frames %016llx, below the overlay %016llx\n",
                     static_cast<unsigned long long>(hashes.frames), static_cast<unsigned long long>(hashes.world));
    }
    if (options.gamepad) {
        std::fprintf(
            report,
            "player.txt kept at a crossing (its temporary written, its flush handed over): median %.3f ms (of %d)\n",
            place_write_seconds() * 1e3, FLOOR_REPEATS);
        Reach reached = measure_reach();
        std::fprintf(report,
                     "a key press after frame 10 reaches the player in frame %d, a button press after frame 20 "
                     "in frame %d\n",
                     reached.key_frame, reached.button_frame);
    }
    std::fclose(report);
    return 0;
}

// The parent: a fresh working directory with the atlas, and the replay
// started in it as a new process.
int spawn_replay(const Options& options) {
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
    std::string self = fs::read_symlink("/proc/self/exe");
    fs::path old_dir = fs::current_path();
    fs::current_path(dir);

    char walk_flag[] = "--walk";
    char window_flag[] = "--window";
    char hash_flag[] = "--hash";
    char record_flag[] = "--record";
    char gamepad_flag[] = "--gamepad";
    char* argv[7] = {self.data(), walk_flag, nullptr, nullptr, nullptr, nullptr, nullptr};
    int argc = 2;
    if (options.window) argv[argc++] = window_flag;
    if (options.hashing) argv[argc++] = hash_flag;
    if (options.record) argv[argc++] = record_flag;
    if (options.gamepad) argv[argc++] = gamepad_flag;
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
        options.record = options.record || std::strcmp(argv[i], "--record") == 0;
        options.gamepad = options.gamepad || std::strcmp(argv[i], "--gamepad") == 0;
    }
    return walk_here ? replay_walk(options) : spawn_replay(options);
}
