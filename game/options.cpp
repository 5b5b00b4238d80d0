/*
 * Turns the command line into an Options record. One getopt_long loop checks each value as it is
 * read and fills the record; rules about which options go together wait until the loop is over, so
 * the order they are given in does not matter. A refusal goes through fatal() with USAGE_STATUS
 * and ends the process, so parse_options returns only for a command line that passed. The helpers
 * share getopt's globals: optarg holds the current option's value and optind the next argument to
 * read.
 */
#include "game/options.h"
#include "game/format.h"
#include "game/messages.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "game/store/chunk_names.h"
#include "game/terrain.h"

#ifndef KESTREL_VERSION
// Stands in when the build passes no version, so that --version still has something to print.
#define KESTREL_VERSION "unknown"
#endif

namespace game {

namespace {

// Shared by --help and by the refusals that end in a usage line. The archive commands are not in
// it; print_help adds them on a line of their own.
constexpr const char* USAGE =
    "usage: kestrel [--world NAME] [--seed N] [--data DIR] [--controls FILE] [--resume | --record FILE | "
    "--replay FILE [--headless] [--benchmark] [--into DIR]] [--list] [--help] [--version]";

// Numbering starts at 1 because parse_options uses 0 for "no option yet". The ids run to 15, well
// below the character codes ':', '?' and 'h' that getopt_long returns through the same int.
enum OptionId {
    WORLD = 1,
    SEED,
    DATA,
    LIST,
    HELP,
    VERSION,
    RECORD,
    REPLAY,
    HEADLESS,
    BENCHMARK,
    INTO,
    CONTROLS,
    RESUME,
    EXPORT,
    IMPORT
};

// A null flag makes getopt_long return the row's last field, the id. The row of zeros ends the
// table for getopt_long, and option_text skips it by its null name. A new option needs a row here,
// an id above and a case in parse_options.
constexpr option LONG_OPTIONS[] = {
    {"world", required_argument, nullptr, WORLD},
    {"seed", required_argument, nullptr, SEED},
    {"data", required_argument, nullptr, DATA},
    {"list", no_argument, nullptr, LIST},
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION},
    {"record", required_argument, nullptr, RECORD},
    {"replay", required_argument, nullptr, REPLAY},
    {"headless", no_argument, nullptr, HEADLESS},
    {"benchmark", no_argument, nullptr, BENCHMARK},
    {"into", required_argument, nullptr, INTO},
    {"controls", required_argument, nullptr, CONTROLS},
    {"resume", no_argument, nullptr, RESUME},
    {"export-world", required_argument, nullptr, EXPORT},
    {"import-world", required_argument, nullptr, IMPORT},
    {nullptr, 0, nullptr, 0},
};

// Ends the process as soon as the option is met, so arguments after it are never checked: "--help
// --seed x" prints the help, while "--seed x --help" is refused for the seed.
[[noreturn]] void print_help() {
    std::printf("%s\n", USAGE);
    std::printf("       kestrel --export-world NAME FILE | --import-world FILE [NAME] [--data DIR]\n");
    std::printf(
        "  --world NAME  play the world DIR/worlds/NAME; NAME is 1 to 64 of A-Z a-z 0-9 _ -\n"
        "                (default: %s)\n",
        DEFAULT_WORLD_NAME);
    std::printf(
        "  --seed N      the seed of a new world, any 64-bit whole number; an existing world must\n"
        "                have it (default: %lld for a new world, the recorded one for an existing one)\n",
        static_cast<long long>(DEFAULT_WORLD_SEED));
    std::printf("  --data DIR    the folder that holds the worlds (default: %s, in the working directory)\n",
                DEFAULT_DATA_DIR);
    std::printf("  --record FILE play, and record every frame's keys into FILE, a new file (default: no recording)\n");
    std::printf(
        "  --replay FILE play the recording FILE in place of the keyboard, in a copy of the world it began\n"
        "                in, taken from DIR/worlds, which it must match; Escape still quits (default: play)\n");
    std::printf(
        "  --headless    with --replay: no window to see and no frame pacing (default: a window, at 60\n"
        "                frames a second)\n");
    std::printf(
        "  --benchmark   with --replay: no frame pacing, and at the end a summary of the frames' times\n"
        "                (default: no summary)\n");
    std::printf(
        "  --into DIR    with --replay: play into DIR, a new world folder, and keep it (default: a\n"
        "                temporary copy, removed at the end)\n");
    std::printf(
        "  --controls FILE\n"
        "                the keys and gamepad buttons of each action, from FILE, which must exist\n"
        "                (default: $XDG_CONFIG_HOME/kestrel/controls.conf, else\n"
        "                ~/.config/kestrel/controls.conf, if there)\n");
    std::printf(
        "  --resume      start where the last run of the world ended, as its player.txt keeps it\n"
        "                (default: at the world's start, in the INTERACT mode)\n");
    std::printf("  --list        list the worlds under DIR/worlds and end\n");
    std::printf(
        "  --export-world NAME FILE\n"
        "                write DIR/worlds/NAME into FILE, a new world archive (ustar), and end\n");
    std::printf(
        "  --import-world FILE [NAME]\n"
        "                make the new world DIR/worlds/NAME from the world archive FILE, and end\n"
        "                (default NAME: the name of the world in the archive)\n");
    std::printf("  -h, --help    print this and end\n");
    std::printf("  --version     print the version and the terrain generator's and end\n");
    std::exit(0);
}

[[noreturn]] void print_version() {
    std::printf("kestrel %s (terrain generator %lld)\n", KESTREL_VERSION, static_cast<long long>(GENERATOR_VERSION));
    std::exit(0);
}

// The text of the option getopt_long stopped at, as it was given.
std::string offending(char** argv) {
    // getopt_long has already stepped past the option: for "kestrel --seed" optind is 2, and
    // argv[1] is the "--seed" that lacks its value.
    return argv[optind - 1];
}

// Reads the global optarg, so call it before getopt_long runs again. An empty name is refused
// because check_replay_options takes an empty record or replay to mean that the option was not
// given.
std::string file_argument(const char* option_name) {
    if (*optarg == '\0') fatal(USAGE_STATUS, Message::OPTION_NEEDS_FILE, option_name);
    return optarg;
}

std::string option_text(int id) {
    for (const option& known : LONG_OPTIONS) {
        if (known.name && known.val == id) return std::string("--") + known.name;
    }
    // Not reached from parse_options: the ids without a row, such as 'h', have ended the process
    // by then.
    return "";
}

std::string world_name_argument(const std::string& option_name, const char* text) {
    if (!is_world_name(text)) {
        fatal(USAGE_STATUS, Message::OPTION_NEEDS_NAME, option_name, text);
    }
    return text;
}

// The argument after an option's value that is the option's too, where one
// is there: one that does not start with '-'. Null when there is none.
const char* next_operand(int argc, char** argv) {
    // An empty argument does not start with '-', so it is returned as an operand and the caller
    // has to deal with it. A file whose name starts with '-' can be given as ./-name.
    if (optind >= argc || argv[optind][0] == '-') return nullptr;
    // Moving optind on is what consumes the operand. Left in place, it would stop the option loop,
    // which ends at the first argument that is no option.
    return argv[optind++];
}

// --export-world NAME FILE and --import-world FILE [NAME].
void take_archive_command(ArchiveCommand command, int argc, char** argv, Options* options) {
    // Catches the same command given twice as well as one of each.
    if (options->archive_command != NO_ARCHIVE)
        fatal(USAGE_STATUS, Message::OPTIONS_EXCLUDE, "--export-world", "--import-world");
    options->archive_command = command;
    const char* operand = next_operand(argc, argv);
    // The two commands put their parts in opposite order. In "--import-world w.tar home" optarg is
    // the file and the operand an optional name; in "--export-world home w.tar" optarg is the name
    // and the operand the file, which must be there.
    if (command == IMPORT_WORLD) {
        options->archive = file_argument("--import-world");
        if (operand) options->archive_world = world_name_argument("--import-world", operand);
        return;
    }
    options->archive_world = world_name_argument("--export-world", optarg);
    if (!operand || *operand == '\0') fatal(USAGE_STATUS, Message::EXPORT_NEEDS_FILE);
    options->archive = operand;
}

// What needs --replay, and what --replay takes from the recording instead.
void check_replay_options(const Options& options, bool world_given) {
    if (!options.record.empty() && !options.replay.empty())
        fatal(USAGE_STATUS, Message::OPTIONS_EXCLUDE, "--record", "--replay");
    // A recording starts where every run starts, so a replay starts there too.
    if (options.resume && !options.record.empty())
        fatal(USAGE_STATUS, Message::OPTIONS_EXCLUDE, "--resume", "--record");
    if (options.resume && !options.replay.empty())
        fatal(USAGE_STATUS, Message::OPTIONS_EXCLUDE, "--resume", "--replay");
    if (!options.replay.empty()) {
        // world_given is passed in because options.world alone cannot show whether a name was
        // typed: naming the default world is refused here too.
        if (world_given || options.has_seed) fatal(USAGE_STATUS, Message::REPLAY_TAKES_WORLD);
        return;
    }
    // Reached only without --replay, where these three options have nothing to act on.
    if (options.headless) fatal(USAGE_STATUS, Message::ONLY_WITH_REPLAY, "--headless");
    if (options.benchmark) fatal(USAGE_STATUS, Message::ONLY_WITH_REPLAY, "--benchmark");
    if (!options.into.empty()) fatal(USAGE_STATUS, Message::ONLY_WITH_REPLAY, "--into");
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options options;
    bool world_given = false;
    int other = 0;  // the first option given that is not --data or an archive's
    // Keeps getopt_long from printing its own complaints; the refusals below word them in the
    // program's format.
    opterr = 0;
    optind = 1;
    // "+": stop at the first argument that is no option; ":": a missing value
    // is told apart from an unknown option; "h": -h for --help.
    for (int id; (id = getopt_long(argc, argv, "+:h", LONG_OPTIONS, nullptr)) != -1;) {
        // Noted rather than refused at once, since the archive command may still follow, as in
        // "--list --import-world FILE".
        if (other == 0 && id != DATA && id != EXPORT && id != IMPORT) other = id;
        // An option given twice overwrites its earlier value, so "--seed 1 --seed 2" leaves 2. The
        // archive commands are the exception.
        switch (id) {
            case WORLD:
                options.world = world_name_argument("--world", optarg);
                world_given = true;
                break;
            case SEED:
                if (!parse_int64(optarg, &options.seed)) fatal(USAGE_STATUS, Message::SEED_NOT_A_NUMBER, optarg);
                // Kept apart from the value, as no seed is set aside to mean "none given".
                options.has_seed = true;
                break;
            case DATA:
                if (*optarg == '\0') fatal(USAGE_STATUS, Message::OPTION_NEEDS_FOLDER, "--data");
                options.data = optarg;
                break;
            case LIST: options.list = true; break;
            case CONTROLS: options.controls = file_argument("--controls"); break;
            case RESUME: options.resume = true; break;
            case EXPORT: take_archive_command(EXPORT_WORLD, argc, argv, &options); break;
            case IMPORT: take_archive_command(IMPORT_WORLD, argc, argv, &options); break;
            case RECORD: options.record = file_argument("--record"); break;
            case REPLAY: options.replay = file_argument("--replay"); break;
            case HEADLESS: options.headless = true; break;
            case BENCHMARK: options.benchmark = true; break;
            case INTO:
                if (*optarg == '\0') fatal(USAGE_STATUS, Message::OPTION_NEEDS_FOLDER, "--into");
                options.into = optarg;
                break;
            case 'h':
            // No break is needed here or in the cases below: each of these calls is [[noreturn]].
            case HELP: print_help();
            case VERSION: print_version();
            case ':': fatal(USAGE_STATUS, Message::OPTION_NEEDS_VALUE, offending(argv));
            // Also takes a shortened name that fits several options: getopt_long accepts "--rec"
            // for --record, but "--re" could be record, replay or resume.
            default: fatal(USAGE_STATUS, Message::UNKNOWN_OPTION, offending(argv), USAGE);
        }
    }
    // Whatever the loop stopped at is refused, and nothing after it is looked at. In
    // "--import-world FILE a b" the name a was consumed as an operand, so b is the one reported.
    if (optind < argc) fatal(USAGE_STATUS, Message::UNEXPECTED_ARGUMENT, argv[optind], USAGE);
    if (options.archive_command != NO_ARCHIVE && other != 0) {
        const char* command = options.archive_command == EXPORT_WORLD ? "--export-world" : "--import-world";
        fatal(USAGE_STATUS, Message::NOT_WITH_ARCHIVE, option_text(other), command);
    }
    // An archive command passes this untouched, since by now --data is the only other option it
    // can have beside it.
    check_replay_options(options, world_given);
    return options;
}

}  // namespace game
