#include "game/main.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "game/drawing.h"
#include "game/format.h"
#include "game/messages.h"
#include "game/overlay.h"
#include "game/player_record.h"
#include "game/replay.h"
#include "game/screenshot.h"
#include "game/startup.h"
#include "game/store/files.h"
#include "game/store/world_folder.h"
#include "game/world_commands.h"
#include "raylib.h"

namespace game {

Player player{};
World world{};

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 720;
constexpr const char* WINDOW_TITLE = "Kestrel game";
constexpr int TARGET_FPS = 60;
// A benchmark's frame times are kept from the start for up to an hour of
// frames; the recording's own count could ask for any amount.
constexpr std::uint64_t MAX_FRAMES_RESERVED = 60 * 60 * 60;
// How long the first start of a new world shows where the keys are told.
constexpr float HINT_SECONDS = 6.0f;

// Set by a signal that asks the game to end: the loop then ends as it does
// for Escape, and the end of the run saves what is not yet saved.
volatile std::sig_atomic_t quit_requested = 0;

void request_quit(int) {
    quit_requested = 1;
}

// Installed before the window opens, so the platform keeps them. A closed
// standard output is no reason to stop playing.
void handle_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(signal, request_quit);
    std::signal(SIGPIPE, SIG_IGN);
}

// The one place the game asks raylib for input, once a frame. Nothing has
// polled since the last frame ended, so this is exactly what the update
// would have read itself.
FrameInput sample_input(const Controls& controls, Commands* commands) {
    FrameInput input;
    sample_actions(controls, player.mode, &input);
    *commands = sample_commands(controls);
    input.resized = IsWindowResized();
    if (input.resized) {
        input.width = GetScreenWidth();
        input.height = GetScreenHeight();
    }
    input.quit = WindowShouldClose() || quit_requested || commands->quit;
    input.frame_time = GetFrameTime();
    return input;
}

void take_screenshot() {
    std::string folder = screenshot_folder();
    std::string path = save_screenshot(folder, std::time(nullptr));
    if (path.empty()) {
        report(Message::SCREENSHOT_NOT_SAVED, folder, std::strerror(errno));
        return;
    }
    std::printf("Screenshot saved to %s\n", path.c_str());
    std::fflush(stdout);
}

// Everything on the screen comes before the screenshot, which is taken just
// before the frame is presented.
void draw_frame(Play* play, bool screenshot) {
    BeginDrawing();
    ClearBackground(BLACK);
    BeginMode2D(player.camera);
    draw();
    EndMode2D();
    DrawFPS(5, 5);
    draw_overlay(&player, &world);
    if (play->help_shown) draw_help_panel(play->help);
    if (play->hint_seconds > 0) draw_hint(play->hint.c_str());
    if (screenshot) take_screenshot();
    EndDrawing();
}

// One line for a gamepad plugged in or pulled out, named as it was found.
void report_gamepads(Play* play) {
    for (int pad = 0; pad < GAMEPADS; ++pad) {
        bool available = IsGamepadAvailable(pad);
        if (available == play->gamepad_seen[pad]) continue;
        play->gamepad_seen[pad] = available;
        const char* name = available ? GetGamepadName(pad) : nullptr;
        if (available) play->gamepad_names[pad] = name ? name : "unnamed";
        std::printf("Gamepad %s: %s\n", available ? "connected" : "disconnected", play->gamepad_names[pad].c_str());
        std::fflush(stdout);
    }
}

// A failure to keep the place costs only a later --resume, so the game goes
// on, and says so once.
void keep_place(Play* play) {
    if (play->place_path.empty() || save_player_place(&world.files, play->place_path, place_of(&player))) return;
    if (play->place_failed) return;
    play->place_failed = true;
    report(Message::PLACE_NOT_KEPT, play->place_path, std::strerror(errno));
}

float seconds_between(FrameClock::time_point from, FrameClock::time_point to) {
    return std::chrono::duration<float>(to - from).count();
}

Vec2i player_chunk() {
    return world_pos_to_chunk_pos(get_player_grid_position(&player));
}

// What a fatal line lets go of, newest first: the atlas, the window, then a
// replay's copy of the world, which is no world of the player's.
void unload_atlas(void*) {
    unload_tilemap();
}

void close_window(void*) {
    CloseWindow();
}

void remove_replay_copy(void* copy) {
    remove_copy(*static_cast<const ReplayWorld*>(copy));
}

}  // namespace

void update(const FrameInput& input) {
    reap_flushes(&world);
    player_update(&player, &world, input);
}

void draw() {
    draw_world(&world, player.camera);
    draw_player(&player);
}

bool begin_frames(Session* session) {
    if (session->replayer && !check_replay(session->replayer, &player, &world)) return false;
    if (session->times) session->times->loop_began = FrameClock::now();
    return true;
}

bool run_frame(Session* session, Play* play) {
    FrameClock::time_point began = FrameClock::now();
    Commands commands;
    FrameInput input = sample_input(play->controls, &commands);
    if (input.quit) return false;
    if (session->replayer) {
        // A replay's window only shows the recording.
        commands = Commands{};
        if (!replay_input(session->replayer, &input)) return false;
    }
    report_gamepads(play);
    if (commands.fullscreen) ToggleBorderlessWindowed();
    if (commands.help) play->help_shown = !play->help_shown;
    play->hint_seconds -= input.frame_time;
    Vec2i chunk = player_chunk();
    std::int64_t trees = player.trees;
    update(input);
    bool crossed = player_chunk() != chunk;
    if (crossed) keep_place(play);
    FrameClock::time_point drawing = FrameClock::now();
    draw_frame(play, commands.screenshot);
    FrameClock::time_point drawn = FrameClock::now();
    if (session->recorder) record_frame(session->recorder, input, &player, &world);
    float recording = session->recorder ? seconds_between(drawn, FrameClock::now()) : 0;
    bool same = !session->replayer || check_replay(session->replayer, &player, &world);
    if (session->times) {
        FrameClock::time_point ended = FrameClock::now();
        session->times->frames.push_back(FrameTime{seconds_between(began, drawing), seconds_between(drawing, drawn),
                                                   seconds_between(began, ended), recording, crossed,
                                                   player.trees != trees});
    }
    return same;
}

void game_loop(Session* session, Play* play) {
    if (!begin_frames(session)) return;
    while (run_frame(session, play)) {}
}

bool start_run(const Options& options, Run* run) {
    // Before anything is opened: a chunk file on a closed standard output
    // would take every line printed.
    if (!claim_standard_descriptors()) {
        fatal(1, Message::NO_DESCRIPTORS, std::strerror(errno));
    }
    // A signal stops a world's export or import at once: a stop at any
    // moment leaves no archive or world, or the whole of it.
    if (options.archive_command != NO_ARCHIVE) {
        move_world(options);
        return false;
    }
    run->times = FrameTimes{FrameClock::now(), {}, {}};
    FrameTimes& times = run->times;
    handle_signals();
    if (options.list) {
        print_worlds(options.data);
        return false;
    }
    Play& play = run->play;
    load_controls_or_leave(options, &play);
    // Every refusal of what was asked comes before anything is made.
    bool replaying = !options.replay.empty();
    Replayer& replayer = run->replayer;
    if (replaying) load_replay_or_leave(options, &replayer);
    const RecordingHeader& recorded = replayer.header;
    if (!options.record.empty() &&
        std::filesystem::symlink_status(options.record).type() != std::filesystem::file_type::not_found) {
        fatal(USAGE_STATUS, Message::RECORD_WOULD_REPLACE, options.record);
    }
    std::string tilemap = tilemap_or_leave();
    std::string world_name = replaying ? recorded.world : options.world;
    std::int64_t seed = replaying ? recorded.seed : seed_or_leave(options, world_path(options.data, world_name)).seed;
    PlayerPlace place;
    bool resuming = options.resume && place_or_leave(world_path(options.data, world_name), &place);
    // The world the game plays with no arguments starts as it always has.
    bool default_world = world_name == DEFAULT_WORLD_NAME && options.data == DEFAULT_DATA_DIR;
    if (!replaying && !default_world && !is_directory(world_path(options.data, world_name))) {
        play.hint_seconds = HINT_SECONDS;
    }
    ReplayWorld& copy = run->copy;
    std::string unmade;
    if (replaying) {
        copy = copy_starting_world(&replayer, options.data, options.into);
        if (copy.failure != 0) fatal(copy.failure, Message::REPLAY_WORLD_NOT_COPIED, copy.message);
        undo_on_fatal(remove_replay_copy, &copy);
    } else {
        ensure_directories(options.data, &unmade);
        ensure_directory(options.data + "/worlds", &unmade);
    }
    // The dummy driver is SDL's; a genuine raylib opens its window all the same.
    if (options.headless) setenv("SDL_VIDEODRIVER", "dummy", 1);
    InitWindow(replaying ? recorded.width : WINDOW_WIDTH, replaying ? recorded.height : WINDOW_HEIGHT, WINDOW_TITLE);
    if (!IsWindowReady()) fatal(1, Message::NO_WINDOW);
    undo_on_fatal(close_window, nullptr);
    SetConfigFlags(FLAG_VSYNC_HINT);
    // Quitting is one of the player's controls, read with the others.
    SetExitKey(KEY_NULL);
    // A headless replay runs as fast as it can; a benchmark times the frames' own work.
    SetTargetFPS(options.headless || options.benchmark ? 0 : TARGET_FPS);
    // A replay's player stands in the window the recording was made in.
    int width = replaying ? recorded.width : GetScreenWidth();
    int height = replaying ? recorded.height : GetScreenHeight();
    player = create_player(width, height);
    if (resuming) put_player_at(&player, place);
    load_tilemap(tilemap);
    undo_on_fatal(unload_atlas, nullptr);
    world = replaying ? create_world_at(copy.path, seed) : create_world(world_name, seed, options.data);
    if (!unmade.empty()) world.unmade = unmade;
    save_world(&world);
    lock_or_leave();
    play.place_path = player_record_path(world.data_path);
    adopt_player_place(&world.files, play.place_path);
    record_or_leave(options);
    Recorder& recorder = run->recorder;
    Session& session = run->session;
    if (!options.record.empty()) {
        start_recording_or_leave(options, world_name, width, height, &recorder);
        session.recorder = &recorder;
    }
    if (replaying) session.replayer = &replayer;
    if (options.benchmark) {
        times.frames.reserve(std::min(replayer.recorded.frames, MAX_FRAMES_RESERVED));
        session.times = &times;
    }
    return true;
}

void end_run(Run* run) {
    keep_place(&run->play);
    if (run->session.recorder) finish_recording(&run->recorder, &player, &world);
    close_world(&world);
    forget_on_fatal(unload_atlas, nullptr);
    unload_tilemap();
    if (run->session.replayer) {
        close_recording(&run->replayer.stream);
        forget_on_fatal(remove_replay_copy, &run->copy);
        report_replay(run->replayer, run->copy);
    }
    if (run->session.times) print_frame_times(stdout, run->times);
    // The window goes with the process, as it always has; a replay's report
    // may still end it first.
    forget_on_fatal(close_window, nullptr);
}

void main(const Options& options) {
    Run run;
    if (!start_run(options, &run)) return;
    game_loop(&run.session, &run.play);
    end_run(&run);
}

}  // namespace game
