/*
 * Pins down the exact text that format builds and the lines that report and fatal print to stderr.
 * format returns a pointer into one of four buffers it takes in turn, so a result holds through
 * three further calls and the next overwrites it; the tests either copy a result at once or rely
 * on that turn. The message tests capture stderr, compare whole lines, then pass them to
 * message_names to get the name back. The fatal path ends its process, so it runs in a death
 * test's child.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "game/format.h"
#include "game/messages.h"
#include "game/player.h"
#include "game/tiles.h"

namespace game {
namespace {

struct FormatCase {
    const char* name;
    // A copy, not format's pointer: the table makes more than four format calls before a row is
    // compared, so the early rows would otherwise show later rows' text.
    std::string got;
    const char* want;
};

TEST(Format, EveryVerb) {
    // Bad input must still give readable text, not a failure: a verb without an argument, an
    // argument of the wrong kind, an unknown verb and an enum value without a name each have a
    // row.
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
    // The length is counted up to the zero byte, so 1023 out of 3002 characters also proves that
    // the zero directly follows the last one kept.
    EXPECT_EQ(std::string(cut).size(), 1023u);
    EXPECT_EQ(std::string(cut, 2), "ab");

    // A cut inside an expansion keeps only its head.
    std::string padded(1020, 'y');
    // 1020 bytes of padding leave room for 3 more, so "Vec2i{x = 1, y = 2}" shrinks to "Vec".
    EXPECT_EQ(std::string(format("%v%v", padded, Vec2i{1, 2})), padded + "Vec");
}

TEST(Format, FourBuffersUsedInTurn) {
    const char* first = format("%d", 1);
    const char* second = format("%d", 2);
    const char* third = format("%d", 3);
    const char* fourth = format("%d", 4);
    // Checked only after the fourth call: had two calls shared a buffer, the earlier text would
    // already be gone.
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(third, "3");
    EXPECT_STREQ(fourth, "4");
    const char* fifth = format("%d", 5);
    // EXPECT_EQ on two char pointers compares addresses, where EXPECT_STREQ compares the text.
    EXPECT_EQ(fifth, first);  // the fifth text reuses the first buffer
    EXPECT_STREQ(first, "5");
}

// Each line as it is printed, and told back by its name; rows that differ
// only after a shared start are told apart.
TEST(Messages, PrintedUnderTheProgramAndToldByName) {
    struct MessageCase {
        // Called later, inside the capture; a direct call would print while the table is being
        // built.
        std::function<void()> say;
        // Without the program name in front and the newline at the end, which the comparison adds.
        std::string line;
        const char* name;
    };
    std::string long_path(3000, 'p');
    const std::vector<MessageCase> cases = {
        {[] { report(Message::CHANGES_LOST, "a/0_0.chunk"); },
         "warning: the changes to a/0_0.chunk are lost: it could not be saved", "CHANGES_LOST"},
        {[] { report(Message::SAVE_FAILED, "a/0_0.chunk", "No space left on device"); },
         "warning: cannot save a/0_0.chunk: No space left on device", "SAVE_FAILED"},
        {[] { report(Message::SAVE_LEFT_AS_IT_IS, "a/0_0.chunk", "it is a directory"); },
         "warning: cannot save a/0_0.chunk: it is a directory, so it is left as it is", "SAVE_LEFT_AS_IT_IS"},
        {[] { report(Message::LOCAL_INDEX_OUTSIDE, -1, 32); }, "error: local tile index (-1, 32) lies outside 0 to 31",
         "LOCAL_INDEX_OUTSIDE"},
        {[] {
             // The position found in the file comes first, then the one it is loaded as, which
             // matches the file's name.
             report(Message::CHUNK_MOVED, "a/1_2.chunk", Vec2i{3, 4}, Vec2i{1, 2});
         },
         "warning: a/1_2.chunk holds the chunk Vec2i{x = 3, y = 4}; loaded as Vec2i{x = 1, y = 2}", "CHUNK_MOVED"},
        {[] { report(Message::INVALID_DATA_PATH); }, "error: World has invalid data_path", "INVALID_DATA_PATH"},
        // A path longer than the formatter's buffers is printed whole.
        {[&] { report(Message::CHANGES_LOST, long_path); },
         "warning: the changes to " + long_path + " are lost: it could not be saved", "CHANGES_LOST"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.say();
        // Ends the capture before the checks.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(program_name()) + ": " + c.line + "\n");
        EXPECT_EQ(test_common::message_names(err, program_name()), std::vector<std::string>{c.name});
    }
    // Every warning has a text of its own: one that is no row's is told apart.
    EXPECT_EQ(test_common::message_names("test: warning: something else\n", "test"),
              std::vector<std::string>{"? test: warning: something else"});
    // The wording fits SAVE_FAILED, but the "test: " prefix is absent, so the line must not be
    // given that name.
    EXPECT_EQ(test_common::message_names("warning: cannot save a: b\n", "test"),
              std::vector<std::string>{"? warning: cannot save a: b"});
}

void say_undone(void* data) {
    std::fprintf(stderr, "undone %s\n", static_cast<const char*>(data));
}

// The fatal line first, then what is still registered, newest first, then
// the exit with the status; what was let go is not undone.
TEST(Messages, FatalUndoesNewestFirstThenExits) {
    auto run = [] {
        // Writable arrays, since the undo data is a plain void*; static, so they outlast the
        // lambda's frame.
        static char window[] = "window";
        static char copy[] = "copy";
        static char gone[] = "gone";
        undo_on_fatal(say_undone, window);
        undo_on_fatal(say_undone, gone);
        undo_on_fatal(say_undone, copy);
        // All three entries share one function, so the data pointer picks the one to drop, here
        // from the middle of the list.
        forget_on_fatal(say_undone, gone);
        fatal(3, Message::INVALID_DATA_PATH);
    };
    // Registered as window, gone, copy, with gone dropped, leaves copy and then window. The
    // pattern is anchored at both ends, so an extra line such as "undone gone" would fail it.
    EXPECT_EXIT(run(), testing::ExitedWithCode(3),
                "^[^\n]*: error: World has invalid data_path\nundone copy\nundone window\n$");
}

}  // namespace
}  // namespace game
