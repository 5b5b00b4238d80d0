// What the world tools share on their command lines: the world named as the
// game names it, and errors said as the game says them.
#ifndef KESTREL_TOOLS_ARGS_H
#define KESTREL_TOOLS_ARGS_H

#include <cstdint>
#include <string>

#include "game/format.h"
#include "game/math.h"
#include "game/messages.h"
#include "game/store/world_record.h"
#include "game/world.h"

namespace tools {

// A whole decimal number within 64 bits, with an optional minus.
using game::parse_int64;
// "X,Y".
bool parse_position(const std::string& text, game::Vec2i* pos);

// One line on standard error, "<program>: error: <text>", and the exit status:
// 2 for a usage error, 1 for a failure while running. With json, the text
// also goes to standard output as {"error": text, "status": status}, for a
// script that reads the report there.
[[noreturn]] void leave_with(const char* program, int status, game::Message message, const game::FormatArg* values,
                             int count, bool json);

template <typename... Values>
[[noreturn]] void leave(const char* program, int status, bool json,
                        std::type_identity_t<game::MessageWith<Values...>> message, const Values&... values) {
    const game::FormatArg list[] = {game::FormatArg(values)..., game::FormatArg(0)};
    leave_with(program, status, message.message, list, sizeof...(Values), json);
}

// The arguments one by one; a value an option needs is taken from the next,
// or from after an "=" in "--option=value".
struct Args {
    int count;
    char** values;
    int next = 1;
    const char* program;
    bool json_errors = false;       // the errors met in them as JSON too
    std::string option = {};        // the last option taken with "=value"
    std::string inline_value = {};  // its value, until option_value takes it
    bool has_inline_value = false;
};

// The world as the game takes it: --world NAME under --data DIR, or, for a
// NAME with a / in it, the world in that folder; and --seed N.
struct WorldOptions {
    std::string data = game::DEFAULT_DATA_DIR;
    std::string world = game::DEFAULT_WORLD_NAME;
    bool has_data = false;
    bool has_seed = false;
    std::int64_t seed = game::DEFAULT_WORLD_SEED;
};

// --world, --data and --seed; false for any other option, which is left to
// the caller.
bool take_world_option(Args* args, const std::string& arg, WorldOptions* options);
// The world's folder, once every option is taken: a usage error for --data
// with a folder for --world.
std::string world_folder(const Args* args, const WorldOptions& options);
// Its name, as the game names a world: the name given, or the folder's last
// part.
std::string world_name(const WorldOptions& options);

// The lines of --help about --world, --data and --seed, and about -h and
// --version, with their defaults.
std::string world_option_help();
std::string info_option_help();

// Any option the tool does not take: -h or --help prints the help, and
// --version the version, and ends the program with status 0; anything else
// is a usage error that shows the one-line usage.
[[noreturn]] void other_option(Args* args, const std::string& arg, const char* usage, const std::string& help);

// False at the end; a value given to an option that takes none is a usage
// error.
bool more_args(Args* args);
std::string next_arg(Args* args);
std::string option_value(Args* args, const std::string& option);

// The cores this process may run on (taskset, cgroups), which is how many
// threads the tools start by default.
int usable_cores();

}  // namespace tools

#endif
