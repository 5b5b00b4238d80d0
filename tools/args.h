// What the world tools share on their command lines.
#ifndef KESTREL_TOOLS_ARGS_H
#define KESTREL_TOOLS_ARGS_H

#include <cstdint>
#include <string>

#include "game/math.h"
#include "game/world.h"
#include "game/world_record.h"

namespace tools {

// The game's own world, the tools' default.
inline std::string game_world() {
    return std::string("data/worlds/") + game::DEFAULT_WORLD_NAME;
}

// A whole decimal number within 64 bits, with an optional minus.
using game::parse_int64;
// "X,Y".
bool parse_position(const std::string& text, game::Vec2i* pos);

// One line on standard error, "<program>: <message>", and exit status 2.
[[noreturn]] void usage_error(const char* program, const std::string& message);
// The same for a failure while running, with exit status 1.
[[noreturn]] void failure(const char* program, const std::string& message);

// The arguments one by one; a value an option needs is taken from the next,
// or from after an "=" in "--option=value".
struct Args {
    int count;
    char** values;
    int next = 1;
    const char* program;
    std::string option = {};        // the last option taken with "=value"
    std::string inline_value = {};  // its value, until option_value takes it
    bool has_inline_value = false;
};

// --world DIR and --seed N, which both tools take; false for any other
// option, which is left to the caller.
bool take_world_option(Args* args, const std::string& arg, std::string* world, std::int64_t* seed);

// The lines of --help about --world and --seed, with their defaults.
std::string world_option_help();

// Any option the tool does not take: -h or --help prints the help and ends
// the program with status 0; anything else is a usage error that shows the
// one-line usage.
[[noreturn]] void other_option(Args* args, const std::string& arg, const char* usage, const std::string& help);

// False at the end; a value given to an option that takes none is a usage
// error.
bool more_args(Args* args);
std::string next_arg(Args* args);
std::string option_value(Args* args, const std::string& option);

}  // namespace tools

#endif
