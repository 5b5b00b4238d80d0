// What many test files share: the game's seed, the lines of a text, colours
// packed as the tests compare pixels, the loop over refused command lines, and
// diagnostics told by their names.
#ifndef KESTREL_TESTS_COMMON_H
#define KESTREL_TESTS_COMMON_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "game/messages.h"
#include "raylib.h"

namespace test_common {

// The seed of the game's own world.
inline constexpr std::int64_t SEED = 10172020;

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// 0xRRGGBBAA, as the tests read pixels.
constexpr std::uint32_t rgba(int r, int g, int b, int a = 255) {
    return static_cast<std::uint32_t>(r) << 24 | static_cast<std::uint32_t>(g) << 16 |
           static_cast<std::uint32_t>(b) << 8 | static_cast<std::uint32_t>(a);
}

constexpr std::uint32_t rgba(Color c) {
    return rgba(c.r, c.g, c.b, c.a);
}

// A command line a program must refuse: its exit status and what its one
// line on standard error says.
struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
};

// Each refusal run by run(args), which gives back the status and the text
// of standard output (out) and standard error (err): the status, nothing on
// standard output, and one line on standard error holding the message.
template <typename Run>
void expect_refusals(const std::vector<Refusal>& refusals, Run run) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(testing::PrintToString(refusal.args));
        auto result = run(refusal.args);
        EXPECT_EQ(result.status, refusal.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    }
}

// The line program prints for message, as a pattern: the row's text, each
// verb standing for whatever its argument printed as.
inline std::regex message_pattern(game::Message message, const std::string& program = "kestrel") {
    const game::MessageRow& row = game::message_row(message);
    std::string pattern = program + (row.severity == game::Severity::WARNING ? ": warning: " : ": error: ");
    for (const char* p = row.text; *p; ++p) {
        if (p[0] == '%' && p[1] == 'v') {
            pattern += ".*";
            ++p;
        } else if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i')) {
            pattern += "-?[0-9]+";
            ++p;
        } else if (std::string_view(p).starts_with("%.0f")) {
            pattern += "-?[0-9]+";
            p += 3;
        } else {
            if (std::string_view("\\^$.|?*+()[]{}").find(*p) != std::string_view::npos) pattern += '\\';
            pattern += *p;
        }
    }
    return std::regex(pattern);
}

// The line program prints for message with these arguments.
template <typename... Args>
std::string line_by(const std::string& program, std::type_identity_t<game::MessageWith<Args...>> message,
                    const Args&... args) {
    const game::MessageRow& row = game::message_row(message.message);
    const game::FormatArg list[] = {game::FormatArg(args)..., game::FormatArg(0)};
    char text[game::MESSAGE_LINE_SIZE];
    game::format_to(text, sizeof text, row.text, list, sizeof...(Args));
    return program + (row.severity == game::Severity::WARNING ? ": warning: " : ": error: ") + text;
}

// The same as the game prints it, and as this test program does.
template <typename... Args>
std::string said(std::type_identity_t<game::MessageWith<Args...>> message, const Args&... args) {
    return line_by<Args...>("kestrel", message, args...);
}

template <typename... Args>
std::string said_here(std::type_identity_t<game::MessageWith<Args...>> message, const Args&... args) {
    return line_by<Args...>(game::program_name(), message, args...);
}

// Whether line is message as program prints it.
inline bool is_message(const std::string& line, game::Message message, const std::string& program = "kestrel") {
    return std::regex_match(line, message_pattern(message, program));
}

// The names of the diagnostics in text, one for each line; a line that is
// no row's shows as "? " followed by the line.
inline std::vector<std::string> message_names(const std::string& text, const std::string& program = "kestrel") {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(text)) {
        // Of the rows that match, the one with the most text of its own: a
        // row that is all "%v" matches any line.
        std::string name = "? " + line;
        std::size_t longest = 0;
        for (std::size_t i = 0; i < std::size(game::MESSAGES); ++i) {
            auto message = static_cast<game::Message>(i);
            std::size_t length = std::strlen(game::message_row(message).text);
            if (length <= longest || !is_message(line, message, program)) continue;
            name = game::message_row(message).name;
            longest = length;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace test_common

#endif
