#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "terrain.h"
#include "world_record.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace game {

namespace {

constexpr std::size_t MAX_WORLD_NAME = 64;
constexpr const char* USAGE = "usage: kestrel [--world NAME] [--seed N] [--data DIR] [--list] [--help] [--version]";

enum OptionId { WORLD = 1, SEED, DATA, LIST, HELP, VERSION };

constexpr option LONG_OPTIONS[] = {
    {"world", required_argument, nullptr, WORLD}, {"seed", required_argument, nullptr, SEED},
    {"data", required_argument, nullptr, DATA},   {"list", no_argument, nullptr, LIST},
    {"help", no_argument, nullptr, HELP},         {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "kestrel: %s\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void print_help() {
    std::printf("%s\n", USAGE);
    std::printf("  --world NAME  play the world DIR/worlds/NAME; NAME is 1 to 64 of A-Z a-z 0-9 _ -\n"
                "                (default: %s)\n",
                DEFAULT_WORLD_NAME);
    std::printf("  --seed N      the seed of a new world, any 64-bit whole number; an existing world must\n"
                "                have it (default: %lld for a new world, the recorded one for an existing one)\n",
                static_cast<long long>(DEFAULT_WORLD_SEED));
    std::printf("  --data DIR    the folder that holds the worlds (default: %s, in the working directory)\n",
                DEFAULT_DATA_DIR);
    std::printf("  --list        list the worlds under DIR/worlds and end\n");
    std::printf("  --help        print this and end\n");
    std::printf("  --version     print the version and the terrain generator's and end\n");
    std::exit(0);
}

[[noreturn]] void print_version() {
    std::printf("kestrel %s (terrain generator %lld)\n", KESTREL_VERSION, static_cast<long long>(GENERATOR_VERSION));
    std::exit(0);
}

// The text of the option getopt_long stopped at, as it was given.
std::string offending(char** argv) {
    return argv[optind - 1];
}

}  // namespace

bool is_world_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_WORLD_NAME) return false;
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-') return false;
    }
    return true;
}

Options parse_options(int argc, char** argv) {
    Options options;
    opterr = 0;
    optind = 1;
    // "+": stop at the first argument that is no option; ":": a missing value
    // is told apart from an unknown option.
    for (int id; (id = getopt_long(argc, argv, "+:", LONG_OPTIONS, nullptr)) != -1;) {
        switch (id) {
            case WORLD:
                if (!is_world_name(optarg)) {
                    usage_error(std::string("--world takes a name of 1 to 64 letters, digits, _ or -, not \"") +
                                optarg + "\"");
                }
                options.world = optarg;
                break;
            case SEED:
                if (!parse_int64(optarg, &options.seed)) {
                    usage_error(std::string("--seed takes a whole number within 64 bits, not \"") + optarg + "\"");
                }
                options.has_seed = true;
                break;
            case DATA:
                if (*optarg == '\0') usage_error("--data takes a folder, not \"\"");
                options.data = optarg;
                break;
            case LIST: options.list = true; break;
            case HELP: print_help();
            case VERSION: print_version();
            case ':': usage_error(offending(argv) + " needs a value");
            default: usage_error("unknown option \"" + offending(argv) + "\"; " + USAGE);
        }
    }
    if (optind < argc) usage_error(std::string("unexpected argument \"") + argv[optind] + "\"; " + USAGE);
    return options;
}

}  // namespace game
