#include "args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tools {

bool parse_int64(const std::string& text, std::int64_t* v) {
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *v = parsed;
    return true;
}

bool parse_position(const std::string& text, game::Vec2i* pos) {
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return parse_int64(text.substr(0, comma), &pos->x) && parse_int64(text.substr(comma + 1), &pos->y);
}

void usage_error(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(2);
}

void run_error(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

void other_option(const Args* args, const std::string& arg, const char* usage) {
    if (arg == "-h" || arg == "--help") {
        std::printf("%s\n", usage);
        std::exit(0);
    }
    usage_error(args->program, "unknown option \"" + arg + "\"; " + usage);
}

bool more_args(const Args* args) {
    return args->next < args->count;
}

std::string next_arg(Args* args) {
    return args->values[args->next++];
}

std::string option_value(Args* args, const std::string& option) {
    if (!more_args(args)) usage_error(args->program, option + " needs a value");
    return next_arg(args);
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
