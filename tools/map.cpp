// kestrel-map: any part of the world as the game would show it, as one PNG,
// as a live map in the browser, or as the same map in static files.
//
// Exit status: 0 done, 1 a failure while running, 2 a usage error (an output
// in a world among them).
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "args.h"
#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/store/files.h"
#include "game/store/world_record.h"
#include "game/store/world_seed.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"
#include "map_export.h"
#include "map_png.h"
#include "map_server.h"
#include "map_world.h"
#include "play_files.h"
#include "safe_output.h"

namespace {

constexpr const char* PROGRAM = "kestrel-map";
constexpr const char* USAGE =
    "usage: kestrel-map [--world NAME] [--data DIR] [--seed N] [--saved-only] [--threads N] "
    "(--from X,Y --to X,Y [--scale biome|tile|sprite] -o FILE.png | --tiles DIR --from X,Y --to X,Y | "
    "--pmtiles FILE.pmtiles --from X,Y --to X,Y | "
    "--serve [--bind ADDR] [--port N] [--play DIR])";
// Beyond this a tile's grid position no longer fits in 64 bits.
constexpr std::int64_t MAX_COORDINATE = (std::int64_t{1} << 58) - 1;
constexpr int MAX_THREADS = 256;

// Capped at MAX_THREADS so that the default is never above what --threads itself accepts.
int default_threads() {
    return std::min(tools::usable_cores(), MAX_THREADS);
}

// Put together at run time because the default thread count depends on the machine. The bind
// address and port come from the same constants that Options starts with, so the text follows them
// when they change.
std::string help() {
    return std::string(USAGE) + "\n" + tools::world_option_help() +
           "  --saved-only   leave chunks without a file transparent (default: fresh terrain)\n"
           "  --threads N    threads that draw (default " +
           std::to_string(default_threads()) +
           ", the cores it may run on)\n"
           "  --from X,Y     the first chunk of the map, inclusive (no default)\n"
           "  --to X,Y       the last chunk of the map, inclusive (no default)\n"
           "  --scale S      for -o: biome (a pixel a chunk), tile (a pixel a tile) or sprite (as the game\n"
           "                 draws it) (default tile)\n"
           "  -o FILE.png    write one PNG of the map\n"
           "  --tiles DIR    write the browser map of --from to --to into DIR: index.html and its tiles\n"
           "  --pmtiles FILE.pmtiles write the same map as one PMTiles archive, and its page FILE.html beside it\n"
           "  --serve        serve the whole world as a live browser map\n"
           "  --bind ADDR    for --serve: the address to listen on (default " +
           tools::DEFAULT_BIND +
           ")\n"
           "  --port N       for --serve: the port (default " +
           std::to_string(tools::DEFAULT_PORT) +
           ")\n"
           "  --play DIR     for --serve: also serve the game's web build in DIR (make web's build/web) at\n"
           "                 /play/, and link the map to it (default: none)\n" +
           tools::info_option_help() + "Exit status: 0 done, 1 a failure while running, 2 a usage error.\n";
}

// The has_ flags record that an option was given, which the value alone can't show: --from 0,0
// leaves the same corner as no --from at all. For output, tiles and pmtiles an empty string means
// not asked for, and check_request counts the modes by that.
struct Options {
    tools::MapWorld world;
    tools::WorldOptions where;
    game::Vec2i from{};
    game::Vec2i to{};
    bool has_from = false;
    bool has_to = false;
    tools::Scale scale = tools::TILE_SCALE;
    bool has_scale = false;
    std::string output;
    std::string tiles;
    std::string pmtiles;
    bool serve = false;
    std::string bind = tools::DEFAULT_BIND;
    int port = tools::DEFAULT_PORT;
    bool has_bind_or_port = false;
    std::string play;
    bool has_play = false;
    // Stays -1 unless --play was given; parse_options fills it in only after the whole request has
    // been checked.
    int play_dir = -1;
};

// Takes the option's value from args and accepts both coordinates from -MAX_COORDINATE to
// MAX_COORDINATE inclusive. The limit also keeps check_request's arithmetic in range: the widest
// map is 2 * (2^58 - 1) + 1 = 2^59 - 1 chunks, which fits in 64 bits.
game::Vec2i parse_corner(tools::Args* args, const std::string& option) {
    game::Vec2i pos;
    std::string value = tools::option_value(args, option);
    if (!tools::parse_position(value, &pos))
        game::fatal(game::USAGE_STATUS, game::Message::CORNER_NOT_A_POSITION, option, value);
    if (pos.x < -MAX_COORDINATE || pos.x > MAX_COORDINATE || pos.y < -MAX_COORDINATE || pos.y > MAX_COORDINATE) {
        game::fatal(game::USAGE_STATUS, game::Message::CORNER_BEYOND_THE_WORLD, option, value, MAX_COORDINATE,
                    MAX_COORDINATE);
    }
    return pos;
}

// A file the map makes is named for what it holds; a device, a pipe or a
// link (/dev/stdout, whatever it leads to) is named already.
bool is_png_output(const std::string& path) {
    // lstat looks at a link itself and not at its target, so a symbolic link passes under any
    // name. A regular file, a directory or a path that doesn't exist yet must end in .png, in
    // either case of letters: "a.PNG" passes, while ".png" alone is too short.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

// Both bounds are inclusive. They are ints, so once n lies between them the narrowing cast at the
// end can't lose anything.
int parse_number(tools::Args* args, const std::string& option, int low, int high) {
    std::string value = tools::option_value(args, option);
    std::int64_t n = 0;
    if (!tools::parse_int64(value, &n) || n < low || n > high) {
        game::fatal(game::USAGE_STATUS, game::Message::NUMBER_OUT_OF_RANGE, option, low, high, value);
    }
    return static_cast<int>(n);
}

// Handles one argument that take_world_option did not claim, taking its value, if it has one, from
// args. A repeated option overwrites the earlier value. Only the single value is checked here; how
// options fit together waits for check_request, so their order on the command line doesn't matter.
void take_option(tools::Args* args, const std::string& arg, Options* o) {
    if (arg == "--from") {
        o->from = parse_corner(args, arg);
        o->has_from = true;
    } else if (arg == "--to") {
        o->to = parse_corner(args, arg);
        o->has_to = true;
    } else if (arg == "--scale") {
        std::string name = tools::option_value(args, arg);
        if (!tools::parse_scale(name, &o->scale)) game::fatal(game::USAGE_STATUS, game::Message::UNKNOWN_SCALE, name);
        o->has_scale = true;
    } else if (arg == "--saved-only") {
        o->world.saved_only = true;
    } else if (arg == "--threads") {
        o->world.threads = parse_number(args, arg, 1, MAX_THREADS);
    } else if (arg == "-o") {
        o->output = tools::option_value(args, arg);
        if (!is_png_output(o->output)) game::fatal(game::USAGE_STATUS, game::Message::NOT_A_PNG_NAME, o->output);
    } else if (arg == "--tiles") {
        o->tiles = tools::option_value(args, arg);
    } else if (arg == "--pmtiles") {
        o->pmtiles = tools::option_value(args, arg);
        // The length test comes first because size() - 8 would wrap round for a shorter name. It
        // also refuses a bare ".pmtiles": "x.pmtiles" has 9 characters and is compared from
        // position 1. Unlike .png, this ending must be in lower case.
        if (o->pmtiles.size() <= 8 || o->pmtiles.compare(o->pmtiles.size() - 8, 8, ".pmtiles") != 0) {
            game::fatal(game::USAGE_STATUS, game::Message::NOT_A_PMTILES_NAME, o->pmtiles);
        }
    } else if (arg == "--serve") {
        o->serve = true;
    } else if (arg == "--bind") {
        o->bind = tools::option_value(args, arg);
        o->has_bind_or_port = true;
    } else if (arg == "--play") {
        o->play = tools::option_value(args, arg);
        o->has_play = true;
    } else if (arg == "--port") {
        o->port = parse_number(args, arg, 0, 65535);
        o->has_bind_or_port = true;
    } else {
        tools::other_option(args, arg, USAGE, help());
    }
}

// What the options ask for must make sense on its own.
void check_request(const Options& o) {
    // Each operand is a bool that adds 0 or 1, so the sum is the number of outputs asked for.
    // Exactly one is allowed: -o with --serve gives 2 and is refused just as 0 is.
    int modes = !o.output.empty() + !o.tiles.empty() + !o.pmtiles.empty() + o.serve;
    if (modes != 1) game::fatal(game::USAGE_STATUS, game::Message::NOTHING_TO_MAKE, USAGE);
    if (o.has_bind_or_port && !o.serve) game::fatal(game::USAGE_STATUS, game::Message::BIND_WITHOUT_SERVE);
    if (o.has_play && !o.serve) game::fatal(game::USAGE_STATUS, game::Message::PLAY_WITHOUT_SERVE);
    if (o.has_scale && o.output.empty()) game::fatal(game::USAGE_STATUS, game::Message::SCALE_WITHOUT_PNG);
    // Serving covers the whole world, so it takes no corners and must return before the checks
    // below, which demand them.
    if (o.serve) {
        if (o.has_from || o.has_to) game::fatal(game::USAGE_STATUS, game::Message::SERVE_WITH_RANGE);
        return;
    }
    if (!o.has_from || !o.has_to) game::fatal(game::USAGE_STATUS, game::Message::RANGE_NEEDED, USAGE);
    if (o.to.x < o.from.x || o.to.y < o.from.y) game::fatal(game::USAGE_STATUS, game::Message::RANGE_REVERSED);
    // The side limit below is for the single PNG; --tiles and --pmtiles need only a range in the
    // right order.
    if (o.output.empty()) return;
    std::int64_t per_chunk = tools::chunk_pixels(o.scale);
    // Both corners are part of the map, hence the + 1: from -2 to 3 is 6 chunks, and equal corners
    // give 1.
    std::int64_t wide = o.to.x - o.from.x + 1;
    std::int64_t high = o.to.y - o.from.y + 1;
    // The limit is divided instead of the width multiplied, since a width near 2^59 times the
    // pixels per chunk could overflow.
    if (wide > tools::MAX_SIDE / per_chunk || high > tools::MAX_SIDE / per_chunk) {
        game::fatal(game::USAGE_STATUS, game::Message::MAP_TOO_LARGE, wide, high, tools::MAX_SIDE,
                    tools::MAX_SIDE / per_chunk, tools::scale_name(o.scale));
    }
}

// The default thread count is set before the loop so that --threads can replace it. The world's
// folder and name are worked out after the loop, when every world option has been read, whatever
// their order. The play directory is opened last, so a request that check_request refuses never
// gets that far.
Options parse_options(int argc, char** argv) {
    Options options;
    options.world.threads = default_threads();
    tools::Args args{argc, argv, 1, PROGRAM};
    while (tools::more_args(&args)) {
        std::string arg = tools::next_arg(&args);
        if (!tools::take_world_option(&args, arg, &options.where)) take_option(&args, arg, &options);
    }
    options.world.folder = tools::world_folder(&args, options.where);
    options.world.name = tools::world_name(options.where);
    check_request(options);
    if (options.has_play) options.play_dir = tools::open_play_dir(options.play);
    return options;
}

// The seed from the world's record, as the game takes it: a --seed that
// disagrees with it is a usage error, and a record that cannot be trusted,
// or names another terrain generator, a failure.
void take_recorded_seed(Options* o) {
    // A null pointer stands for no --seed, which keeps it apart from every number a user could
    // give, 0 included. A nonzero failure is used directly as the exit status, so the choice
    // between usage error and failure is made in choose_world_seed.
    const std::int64_t* asked = o->where.has_seed ? &o->where.seed : nullptr;
    game::WorldSeed chosen =
        game::choose_world_seed(o->world.folder, game::GENERATOR_VERSION, asked, game::DEFAULT_WORLD_SEED);
    if (chosen.failure != 0) game::fatal(chosen.failure, game::Message::WORLD_SEED_REFUSED, chosen.message);
    o->world.seed = chosen.seed;
}

// A world not played yet is all fresh terrain; with --saved-only there would
// be nothing to show.
void check_world(const Options& o) {
    // A missing chunks directory only stops the run with --saved-only; otherwise it is reported
    // and the map goes on. The report prints the seed, so take_recorded_seed must have run before
    // this.
    if (game::is_directory(game::chunks_dir_path(o.world.folder))) return;
    if (o.world.saved_only) game::fatal(1, game::Message::NO_WORLD_SAVED_ONLY, o.world.folder);
    game::report(game::Message::NO_WORLD_TERRAIN_ONLY, o.world.folder, o.world.seed);
}

// Found where the game finds it.
void load_atlas(tools::MapWorld* world) {
    std::string path = game::find_tilemap();
    if (path.empty()) game::fatal(1, game::Message::NO_TILE_ATLAS, game::tried_tilemap_places());
    std::string error;
    if (!tools::load_atlas(path.c_str(), &world->atlas, &error)) {
        game::fatal(1, game::Message::ATLAS_NOT_LOADED, path, error);
    }
    // The last argument packs the atlas's shape into 64 bits, width in the upper half and height
    // in the lower. It matters because a 32 x 16 and a 16 x 32 image have equally many bytes and
    // could hold the same ones. The cast to unsigned keeps the height from spreading sign bits
    // over the width.
    world->atlas_hash = tools::hash_bytes(
        world->atlas.rgba.data(), world->atlas.rgba.size(),
        static_cast<std::uint64_t>(world->atlas.width) << 32 | static_cast<std::uint32_t>(world->atlas.height));
}

}  // namespace

// The steps build on each other: the options name the world, its record settles the seed, and
// check_world reports that seed. Whichever mode runs, its result becomes the exit status.
int main(int argc, char** argv) {
    // Before anything is opened: a file on a closed standard output would
    // take every line printed.
    if (!game::claim_standard_descriptors()) {
        game::fatal(1, game::Message::NO_DESCRIPTORS, std::strerror(errno));
    }
    Options options = parse_options(argc, argv);
    take_recorded_seed(&options);
    // Only a PNG at biome scale does without the atlas, so that map can be made even where no
    // atlas is found. An empty output means one of the other three modes, and those load it.
    bool needs_atlas = options.output.empty() || options.scale != tools::BIOME_SCALE;
    if (needs_atlas) load_atlas(&options.world);
    check_world(options);
    if (!options.output.empty()) {
        return tools::write_png_map(options.world, {options.from, options.to, options.scale, options.output});
    }
    if (!options.tiles.empty()) return tools::export_tiles(options.world, {options.from, options.to}, options.tiles);
    if (!options.pmtiles.empty()) {
        return tools::export_pmtiles(options.world, {options.from, options.to}, options.pmtiles);
    }
    // check_request let exactly one mode through, so with the three file outputs ruled out this
    // must be --serve.
    return tools::serve_map(options.world, options.bind, options.port, options.play_dir);
}
