// What many test files share: the game's seed, the lines of a text, colours
// packed as the tests compare pixels, and the loop over refused command lines.
#ifndef KESTREL_TESTS_COMMON_H
#define KESTREL_TESTS_COMMON_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace test_common

#endif
