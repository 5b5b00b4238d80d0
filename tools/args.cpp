/*
 * Reads a tool's command line one argument at a time and ends the process with a message when an
 * argument does not fit. The state is shared through Args: next_arg splits "--option=value" and
 * parks the value there, and option_value takes it, or else the following argument. A value still
 * parked when the next argument is asked for is a usage error. The world options are gathered
 * during that loop, and the world's folder is worked out only after it, since --data may come
 * after --world.
 */
#include "args.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "game/messages.h"
#include "game/terrain.h"
#include "json.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace tools {

namespace {

// A usage error.
template <typename... Values>
[[noreturn]] void refuse(const Args* args, std::type_identity_t<game::MessageWith<Values...>> message,
                         const Values&... values) {
    leave<Values...>(args->program, game::USAGE_STATUS, args->json_errors, message, values...);
}

// A parked value means that the option before it never called option_value. With "--json=1",
// next_arg returns "--json", the caller sets its flag, and the next more_args ends up here and
// refuses the "1".
void reject_unused_value(Args* args) {
    if (args->has_inline_value) refuse(args, game::Message::TAKES_NO_VALUE, args->option);
}

bool is_folder(const std::string& world) {
    return world.find('/') != std::string::npos;
}

}  // namespace

// Splits at the first comma: "-3,12" gives x = -3 and y = 12. x is parsed before y, so a false
// return can leave x already changed.
bool parse_position(const std::string& text, game::Vec2i* pos) {
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return parse_int64(text.substr(0, comma), &pos->x) && parse_int64(text.substr(comma + 1), &pos->y);
}

// The line on standard error, and with json the same text on standard
// output, then the end.
void leave_with(const char* program, int status, game::Message message, const game::FormatArg* values, int count,
                bool json) {
    game::print_message(program, message, values, count);
    if (json) {
        char text[game::MESSAGE_LINE_SIZE];
        game::format_to(text, sizeof text, game::message_row(message).text, values, count);
        // There are no quotes around the first %s, so json_string has to supply them along with
        // the escapes.
        std::printf("{\n  \"error\": %s,\n  \"status\": %d\n}\n", json_string(text).c_str(), status);
    }
    game::stop(status);
}

std::string world_option_help() {
    std::string lines =
        "  --world NAME   the world DIR/worlds/NAME, or the one in the folder NAME if it holds a / (default ";
    lines += std::string(game::DEFAULT_WORLD_NAME) + ")\n";
    lines += "  --data DIR     the folder that holds the worlds (default " + std::string(game::DEFAULT_DATA_DIR) +
             ", in the working directory)\n";
    lines += "  --seed N       the seed its terrain grows from (default: its world.txt's, else " +
             std::to_string(game::DEFAULT_WORLD_SEED) + ")\n";
    return lines;
}

std::string info_option_help() {
    return "  -h, --help     print this and end\n"
           "  --version      print the version and the terrain generator's and end\n";
}

// Has to come last in a caller's chain of options, as it never returns. Only arguments that start
// with "--" are split at "=", so "--help=x" is refused for its value but "-h=x" as an unknown
// option.
void other_option(Args* args, const std::string& arg, const char* usage, const std::string& help) {
    if (arg == "-h" || arg == "--help") {
        reject_unused_value(args);
        std::printf("%s", help.c_str());
        std::exit(0);
    }
    if (arg == "--version") {
        reject_unused_value(args);
        std::printf("%s %s (terrain generator %lld)\n", args->program, KESTREL_VERSION,
                    static_cast<long long>(game::GENERATOR_VERSION));
        std::exit(0);
    }
    refuse(args, game::Message::UNKNOWN_OPTION, arg, usage);
}

bool more_args(Args* args) {
    reject_unused_value(args);
    return args->next < args->count;
}

// Call it only after more_args has returned true, as the index is not checked here. The split is
// at the first "=", so "--data=a=b" gives the option "--data" and the value "a=b".
std::string next_arg(Args* args) {
    reject_unused_value(args);
    std::string arg = args->values[args->next++];
    std::size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) return arg;
    args->option = arg.substr(0, equals);
    args->inline_value = arg.substr(equals + 1);
    // A flag of its own, because the value may be empty, as in "--data=".
    args->has_inline_value = true;
    return args->option;
}

std::string option_value(Args* args, const std::string& option) {
    if (args->has_inline_value) {
        args->has_inline_value = false;
        return args->inline_value;
    }
    if (args->next >= args->count) refuse(args, game::Message::OPTION_NEEDS_VALUE, option);
    // Taken as it stands, leading dashes included, which is what lets "--seed -5" through.
    return args->values[args->next++];
}

bool take_world_option(Args* args, const std::string& arg, WorldOptions* options) {
    if (arg == "--world") {
        options->world = option_value(args, arg);
        if (!is_folder(options->world) && !game::is_world_name(options->world)) {
            refuse(args, game::Message::WORLD_NAME_OR_FOLDER, options->world);
        }
    } else if (arg == "--data") {
        options->data = option_value(args, arg);
        if (options->data.empty()) refuse(args, game::Message::OPTION_NEEDS_FOLDER, "--data");
        // Records that --data was given even when it names the default folder, so that
        // world_folder can refuse it next to a folder for --world.
        options->has_data = true;
    } else if (arg == "--seed") {
        std::string value = option_value(args, arg);
        if (!parse_int64(value, &options->seed)) refuse(args, game::Message::SEED_NOT_A_NUMBER, value);
        options->has_seed = true;
    } else {
        return false;
    }
    return true;
}

std::string world_folder(const Args* args, const WorldOptions& options) {
    if (!is_folder(options.world)) return game::world_path(options.data, options.world);
    if (options.has_data) refuse(args, game::Message::DATA_WITH_A_FOLDER, options.world);
    return options.world;
}

// "saves/north//" loses its trailing slashes and gives "north". With no slash at all, rfind
// returns npos, adding 1 wraps it to 0, and the whole name is kept.
std::string world_name(const WorldOptions& options) {
    std::string name = options.world;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name.substr(name.rfind('/') + 1);
}

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // The call fails when the kernel's mask does not fit in cpu_set_t; one core is then assumed.
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return std::max(1, CPU_COUNT(&cores));
}

}  // namespace tools
