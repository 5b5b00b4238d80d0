/*
 * Walks a command line one argument at a time. A tool loops on more_args and next_arg, offers each
 * option to take_world_option, and passes what it does not know to other_option. The text after
 * "=" waits in Args until option_value collects it; if it is still there at the next step, the
 * option took no value and the program ends with a usage error.
 */
#include "args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

void reject_unused_value(Args* args) {
    if (args->has_inline_value) usage_error(args->program, args->option + " takes no value");
}

}  // namespace

// Splits at the first comma: "3,-4" gives x = 3 and y = -4, while "1,2,3" fails because "2,3" is
// no number.
bool parse_position(const std::string& text, game::Vec2i* pos) {
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return parse_int64(text.substr(0, comma), &pos->x) && parse_int64(text.substr(comma + 1), &pos->y);
}

void usage_error(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(2);
}

void failure(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

std::string world_option_help() {
    return "  --world DIR    the world's folder (default " + game_world() + ")\n" +
           "  --seed N       the seed its terrain grows from (default: its world.txt's, else " +
           std::to_string(game::DEFAULT_WORLD_SEED) + ")\n";
}

void other_option(Args* args, const std::string& arg, const char* usage, const std::string& help) {
    if (arg == "-h" || arg == "--help") {
        reject_unused_value(args);
        std::printf("%s", help.c_str());
        std::exit(0);
    }
    usage_error(args->program, "unknown option \"" + arg + "\"; " + usage);
}

bool more_args(Args* args) {
    reject_unused_value(args);
    return args->next < args->count;
}

std::string next_arg(Args* args) {
    reject_unused_value(args);
    std::string arg = args->values[args->next++];
    std::size_t equals = arg.find('=');
    // Only arguments starting with "--" are split, at the first "=": "--world=a=b" becomes
    // "--world" with the value "a=b".
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) return arg;
    args->option = arg.substr(0, equals);
    args->inline_value = arg.substr(equals + 1);
    args->has_inline_value = true;
    return args->option;
}

std::string option_value(Args* args, const std::string& option) {
    if (args->has_inline_value) {
        // Marks the value as taken; otherwise the next more_args would refuse it.
        args->has_inline_value = false;
        return args->inline_value;
    }
    if (args->next >= args->count) usage_error(args->program, option + " needs a value");
    // The next argument is taken whatever it looks like, so "--world --json" names a folder
    // "--json".
    return args->values[args->next++];
}

bool take_world_option(Args* args, const std::string& arg, std::string* world, std::int64_t* seed) {
    if (arg == "--world") {
        *world = option_value(args, arg);
        return true;
    }
    if (arg != "--seed") return false;
    std::string value = option_value(args, arg);
    if (!parse_int64(value, seed)) usage_error(args->program, "--seed takes a whole number, not \"" + value + "\"");
    return true;
}

}  // namespace tools
