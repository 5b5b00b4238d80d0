#include "game/startup.h"

#include <cerrno>
#include <cstring>

#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/store/files.h"
#include "game/store/world_folder.h"
#include "game/store/world_record.h"
#include "game/terrain.h"

namespace game {

// Made if missing. A failure stops nothing yet, but the first one is kept:
// it is why the world has no folder, if it has none in the end.
void ensure_directory(const std::string& path, std::string* unmade) {
    if (is_directory(path) || make_directory(path) || !unmade->empty()) return;
    *unmade = "cannot make " + path + ": " + std::strerror(errno);
}

// The data folder with any folder above it that is missing: a data folder
// given on the command line may lie in one not made yet.
void ensure_directories(const std::string& path, std::string* unmade) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ensure_directory(path.substr(0, slash), unmade);
    }
    ensure_directory(path, unmade);
}

WorldSeed seed_or_leave(const Options& options, const std::string& world_dir) {
    const std::int64_t* asked = options.has_seed ? &options.seed : nullptr;
    WorldSeed chosen = choose_world_seed(world_dir, GENERATOR_VERSION, asked, DEFAULT_WORLD_SEED);
    if (chosen.failure != 0) fatal(chosen.failure, Message::WORLD_SEED_REFUSED, chosen.message);
    return chosen;
}

// No atlas means no world on the screen: the game does not start blind.
std::string tilemap_or_leave() {
    std::string path = find_tilemap();
    if (!path.empty()) return path;
    fatal(1, Message::NO_TILE_ATLAS, tried_tilemap_places());
}

// Once the world is this game's, a new world, or one an earlier build made,
// gets its record. A world whose record cannot be written (a read-only
// folder) is played only when the next start, finding no record, takes it
// for what it is: made by an earlier build, with its seed and generator.
// With any other seed it is not played, as its seed would be lost.
void record_or_leave(const Options& options) {
    WorldSeed chosen = seed_or_leave(options, world.data_path);
    if (chosen.seed != world.seed) fatal(1, Message::WORLD_MADE_MEANWHILE, world.data_path);
    if (chosen.source == SEED_RECORDED) return;
    bool earlier = chosen.source == SEED_EARLIER_BUILD;
    WorldRecord record{chosen.seed, earlier ? EARLIER_BUILDS_GENERATOR : GENERATOR_VERSION, WORLD_RECORD_FORMAT,
                       utc_now()};
    if (!write_world_record(world.data_path, record)) {
        std::string path = world_record_path(world.data_path);
        const char* why = std::strerror(errno);
        if (record.seed != EARLIER_BUILDS_SEED || record.generator != EARLIER_BUILDS_GENERATOR) {
            fatal(1, Message::SEED_NOT_KEPT, path, why);
        }
        report(Message::PLAYED_WITHOUT_RECORD, path, why, record.seed, record.generator);
        return;
    }
    if (earlier) {
        report(Message::EARLIER_BUILD_RECORDED, world.data_path, WORLD_RECORD_NAME, chosen.seed, record.generator);
    }
}

// A second game on the same world would put back what this one changes, so
// the game does not start unless the lock is certainly its own.
void lock_or_leave() {
    LockResult lock = lock_world(&world);
    if (lock == LOCKED) return;
    if (lock == IN_USE) fatal(1, Message::WORLD_IN_USE, world.data_path);
    fatal(1, Message::WORLD_NOT_LOCKED, world.data_path, std::strerror(errno));
}

// A bad recording is refused before anything is made.
void load_replay_or_leave(const Options& options, Replayer* replayer) {
    RecordingRead read = load_replay(replayer, options.replay);
    if (!read.ok) fatal(USAGE_STATUS, Message::REPLAY_REFUSED, options.replay, read.why);
    std::int64_t generator = replayer->header.generator;
    if (generator != GENERATOR_VERSION) {
        fatal(USAGE_STATUS, Message::REPLAY_OTHER_GENERATOR, options.replay, generator, GENERATOR_VERSION);
    }
}

// The header that holds the world as it is now, just before the first frame.
void start_recording_or_leave(const Options& options, const std::string& world_name, int width, int height,
                              Recorder* recorder) {
    RecordingHeader header;
    header.generator = GENERATOR_VERSION;
    header.world = world_name;
    header.seed = world.seed;
    header.width = width;
    header.height = height;
    std::string failed;
    if (!digest_chunk_files(world.files.dir, &header.chunk_files, &failed)) {
        fatal(1, Message::RECORD_CHUNKS_UNREAD, world.files.dir, failed);
    }
    if (!start_recording(recorder, options.record, header)) {
        fatal(1, Message::RECORDING_NOT_STARTED, options.record, std::strerror(errno));
    }
}

// A controls file that says something the game cannot do is refused before
// anything is made.
void load_controls_or_leave(const Options& options, Play* play) {
    bool given = !options.controls.empty();
    ControlsRead read = read_controls(given ? options.controls : controls_path(), given, &play->controls);
    if (!read.ok) fatal(USAGE_STATUS, Message::CONTROLS_REFUSED, read.why);
    play->help = help_lines(play->controls);
    play->hint = binding_name(play->controls.bindings[HELP].front()) + ": keys";
}

// Where the last run of the world left the player; none for a world never
// played, or played before the place was kept.
bool place_or_leave(const std::string& world_dir, PlayerPlace* place) {
    std::string path = player_record_path(world_dir);
    PlaceRead read = read_player_place(path, place);
    if (read.status == PLACE_DAMAGED) fatal(1, Message::PLACE_DAMAGED, path, read.why);
    return read.status == PLACE_READ;
}

}  // namespace game
