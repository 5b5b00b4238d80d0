/*
 * Checks the text that format builds for each kind of argument, then its length limit, then how
 * long a returned pointer stays good. Results live in four buffers that calls take in turn, so a
 * test must copy a text or compare it before four more calls have been made.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/format.h"
#include "game/player.h"
#include "game/tiles.h"

namespace game {
namespace {

struct FormatCase {
    // Shown when a case fails.
    const char* name;
    // A copy, not the returned pointer: the table makes fifteen calls before the first comparison,
    // so pointers would by then show later texts.
    std::string got;
    const char* want;
};

TEST(Format, EveryVerb) {
    const FormatCase cases[] = {
        {"integer", format("%i|%d", 42, -7), "42|-7"},
        {"64-bit limits", format("%d %d", INT64_MIN, INT64_MAX), "-9223372036854775808 9223372036854775807"},
        {"whole float", format("(%.0f,%.0f)", -3.0f, 40.0f), "(-3,40)"},
        {"float rounds", format("%.0f %.0f", 2.6f, -2.6f), "3 -3"},
        {"text", format("%v/%v", "data/worlds", std::string("test_world")), "data/worlds/test_world"},
        {"enum by name", format("%v %v", FOLIAGE, ATTACK), "FOLIAGE ATTACK"},
        {"enum without name", format("%v", static_cast<TileType>(200)), "%!(BAD ENUM VALUE=200)"},
        {"negative enum", format("%v", static_cast<InteractMode>(-5)), "%!(BAD ENUM VALUE=-5)"},
        {"integer of enum", format("%d", WATER), "3"},
        {"record", format("Collected Tree from %v", Vec2i{11, -4}), "Collected Tree from Vec2i{x = 11, y = -4}"},
        {"integer by %v", format("%v_%v.chunk", -3, 12), "-3_12.chunk"},
        {"percent sign", format("100%% %q"), "100% %q"},
        {"missing argument", format("a %d b"), "a %!d(MISSING) b"},
        {"wrong argument", format("%d", "text"), "%!d(BAD ARG)"},
        {"no verbs", format("plain"), "plain"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Format, CutsAt1023BytesWithTerminatingZero) {
    std::string long_text(3000, 'x');
    const char* cut = format("ab%v", long_text);
    // The length is counted up to the first zero byte, so this checks the terminator as well as
    // the cut.
    EXPECT_EQ(std::string(cut).size(), 1023u);
    EXPECT_EQ(std::string(cut, 2), "ab");

    // A cut inside an expansion keeps only its head.
    std::string padded(1020, 'y');
    // 1020 bytes of padding leave room for three more, the "Vec" of "Vec2i{x = 1, y = 2}".
    EXPECT_EQ(std::string(format("%v%v", padded, Vec2i{1, 2})), padded + "Vec");
}

TEST(Format, FourBuffersUsedInTurn) {
    const char* first = format("%d", 1);
    const char* second = format("%d", 2);
    const char* third = format("%d", 3);
    const char* fourth = format("%d", 4);
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(third, "3");
    EXPECT_STREQ(fourth, "4");
    const char* fifth = format("%d", 5);
    // Compares addresses, while EXPECT_STREQ compares the characters.
    EXPECT_EQ(fifth, first);  // the fifth text reuses the first buffer
    EXPECT_STREQ(first, "5");
}

}  // namespace
}  // namespace game
