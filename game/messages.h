// Every line the game, the world library and the tools say on standard error,
// in one table: a name, a severity and a text in the formatter's verbs. A
// line is "<program>: warning: <text>" or "<program>: error: <text>", the
// program being the one running (libc's short name of argv[0]), so a
// warning of the world library names the tool that read the world.
//
// The table's verbs are checked against the arguments at compile time: a row
// said with too few, too many or mistyped arguments does not build.
#ifndef KESTREL_GAME_MESSAGES_H
#define KESTREL_GAME_MESSAGES_H

#include <type_traits>

#include "game/format.h"

namespace game {

enum class Severity { WARNING, ERROR };

// X(NAME, SEVERITY, TEXT)
#define KESTREL_MESSAGES(X)                                                                                           \
    /* The command line */                                                                                            \
    X(OPTION_NEEDS_VALUE, ERROR, "%v needs a value")                                                                  \
    X(UNKNOWN_OPTION, ERROR, "unknown option \"%v\"; %v")                                                             \
    X(UNEXPECTED_ARGUMENT, ERROR, "unexpected argument \"%v\"; %v")                                                   \
    X(OPTION_NEEDS_FILE, ERROR, "%v takes a file, not \"\"")                                                          \
    X(OPTION_NEEDS_FOLDER, ERROR, "%v takes a folder, not \"\"")                                                      \
    X(OPTION_NEEDS_NAME, ERROR, "%v takes a name of 1 to 64 letters, digits, _ or -, not \"%v\"")                     \
    X(SEED_NOT_A_NUMBER, ERROR, "--seed takes a whole number within 64 bits, not \"%v\"")                             \
    X(OPTIONS_EXCLUDE, ERROR, "%v and %v exclude each other")                                                         \
    X(EXPORT_NEEDS_FILE, ERROR, "--export-world takes a world and a file: --export-world NAME FILE")                  \
    X(NOT_WITH_ARCHIVE, ERROR, "%v does not go with %v, which takes only --data besides")                             \
    X(REPLAY_TAKES_WORLD, ERROR, "--replay takes the world and its seed from the recording")                          \
    X(ONLY_WITH_REPLAY, ERROR, "%v goes with --replay")                                                               \
    X(TAKES_NO_VALUE, ERROR, "%v takes no value")                                                                     \
    X(WORLD_NAME_OR_FOLDER, ERROR,                                                                                    \
      "--world takes a name of 1 to 64 letters, digits, _ or -, or a folder with a / in it, not \"%v\"")              \
    X(DATA_WITH_A_FOLDER, ERROR, "--data goes with a world's name, and --world %v is a folder")                       \
    /* The world */                                                                                                   \
    X(INVALID_DATA_PATH, ERROR, "World has invalid data_path")                                                        \
    X(DIRECTORY_NOT_MADE, ERROR, "%v")                                                                                \
    X(LOCAL_INDEX_OUTSIDE, ERROR, "local tile index (%d, %d) lies outside 0 to 31")                                   \
    X(CHANGES_NOT_FLUSHED, WARNING,                                                                                   \
      "%v or the save beside it holds the changes, but they could not be flushed to disk: a power cut could "         \
      "still lose them")                                                                                              \
    X(CHANGES_LOST, WARNING, "the changes to %v are lost: it could not be saved")                                     \
    /* The chunk files */                                                                                             \
    X(SAVE_FAILED, WARNING, "cannot save %v: %v")                                                                     \
    X(SAVE_LEFT_AS_IT_IS, WARNING, "cannot save %v: %v, so it is left as it is")                                      \
    X(SAVE_READ_FAILED, WARNING, "cannot save %v now: reading it failed: %v")                                         \
    X(REPLACED_NOT_HELD, WARNING, "cannot save %v: the version it replaces cannot be held: %v")                       \
    X(ODD_FILE_NOT_KEPT, WARNING, "cannot save %v: %v bytes there could not be kept aside: %v")                       \
    X(ODD_FILE_KEPT, WARNING, "%v had %v bytes, not %d; kept as %v")                                                  \
    X(SHORT_FILE_KEPT, WARNING, "%v has only %v of %d bytes; kept as %v and generated afresh")                        \
    X(FILE_NOT_FLUSHED, WARNING, "cannot flush %v to disk: %v")                                                       \
    X(FOLDER_NOT_FLUSHED, WARNING, "cannot flush the folder of %v to disk: %v")                                       \
    X(REPLACED_NOT_DROPPED, WARNING,                                                                                  \
      "cannot flush %v to let go of the versions a save replaced: %v; they are left as they are")                     \
    X(NOT_A_DIRECTORY, WARNING, "%v is not a directory: the chunks are played as generated and none can be saved")    \
    X(CHUNK_UNREAD, WARNING, "cannot read %v: %v; playing the chunk as generated and leaving the file as it is%v")    \
    X(CHUNK_MOVED, WARNING, "%v holds the chunk %v; loaded as %v")                                                    \
    X(TEMPORARY_KEPT, WARNING, "%v is a save whose flush may never have completed; kept as %v")                       \
    X(TEMPORARY_NOT_KEPT, WARNING, "cannot keep %v aside: %v; it is left as it is")                                   \
    /* Recording */                                                                                                   \
    X(RECORDING_STOPS, WARNING, "cannot write the recording %v (%v): it stops before frame %d")                       \
    X(RECORDING_NOT_SYNCED, WARNING, "cannot write the recording %v to disk: %v")                                     \
    /* Starting a run */                                                                                              \
    X(WORLD_SEED_REFUSED, ERROR, "%v")                                                                                \
    X(NO_TILE_ATLAS, ERROR, "no tile atlas: looked for %v")                                                           \
    X(WORLD_MADE_MEANWHILE, ERROR, "the world %v was made meanwhile with another seed")                               \
    X(SEED_NOT_KEPT, ERROR, "cannot write %v: %v, so the world's seed could not be kept")                             \
    X(PLAYED_WITHOUT_RECORD, WARNING,                                                                                 \
      "cannot write %v: %v; the world is played without a record, so with the seed %d and terrain generator %d "      \
      "that a world without one is taken to have")                                                                    \
    X(EARLIER_BUILD_RECORDED, WARNING,                                                                                \
      "%v had no %v: taken as made by an earlier build, with the seed %d and terrain generator %d, and recorded so")  \
    X(WORLD_IN_USE, ERROR, "the world %v is in use by another running game")                                          \
    X(WORLD_NOT_LOCKED, ERROR, "cannot lock the world %v (%v), so it is not opened")                                  \
    X(REPLAY_REFUSED, ERROR, "cannot replay %v: %v")                                                                  \
    X(REPLAY_OTHER_GENERATOR, ERROR,                                                                                  \
      "cannot replay %v: it was recorded with terrain generator %d, and this build has generator %d")                 \
    X(REPLAY_WORLD_NOT_COPIED, ERROR, "%v")                                                                           \
    X(RECORD_WOULD_REPLACE, ERROR, "--record %v: there is a file there already, and a recording never replaces one")  \
    X(RECORD_CHUNKS_UNREAD, ERROR, "cannot record: cannot read %v/%v")                                                \
    X(RECORDING_NOT_STARTED, ERROR, "cannot write the recording %v: %v")                                              \
    X(CONTROLS_REFUSED, ERROR, "%v")                                                                                  \
    X(PLACE_DAMAGED, ERROR, "%v %v")                                                                                  \
    X(NO_WINDOW, ERROR, "Kestrel cannot open a window: is a display available?")                                      \
    X(ARCHIVE_NOT_MOVED, ERROR, "%v")                                                                                 \
    /* Playing */                                                                                                     \
    X(SCREENSHOT_NOT_SAVED, WARNING, "cannot save a screenshot in %v: %v")                                            \
    X(PLACE_NOT_KEPT, WARNING, "cannot keep the player's place in %v: %v")                                            \
    /* The end of a replay */                                                                                         \
    X(REPLAY_DIVERGES, ERROR, "replay diverges at frame %d: the recording has the hash %v, the replay %v")            \
    X(REPLAY_CUT, ERROR, "cannot replay %v after frame %d: %v")                                                       \
    /* The tools */                                                                                                   \
    X(CORNER_NOT_A_POSITION, ERROR, "%v takes a chunk position X,Y, not \"%v\"")                                      \
    X(CORNER_BEYOND_THE_WORLD, ERROR, "%v %v lies beyond the world: chunk coordinates lie within -%d to %d")          \
    X(NUMBER_OUT_OF_RANGE, ERROR, "%v takes a number from %d to %d, not \"%v\"")                                      \
    X(UNKNOWN_SCALE, ERROR, "unknown scale \"%v\"; use biome, tile or sprite")                                        \
    X(NOT_A_PNG_NAME, ERROR, "-o takes a file whose name ends in .png, or a device, a pipe or a link, not \"%v\"")    \
    X(NOT_A_PMTILES_NAME, ERROR, "--pmtiles takes a file whose name ends in .pmtiles, not \"%v\"")                    \
    X(NOTHING_TO_MAKE, ERROR, "say what to make: -o FILE.png, --tiles DIR, --pmtiles FILE or --serve; %v")            \
    X(BIND_WITHOUT_SERVE, ERROR, "--bind and --port are for --serve")                                                 \
    X(PLAY_WITHOUT_SERVE, ERROR, "--play is for --serve")                                                             \
    X(SCALE_WITHOUT_PNG, ERROR, "--scale is for -o; the browser map has every scale")                                 \
    X(SERVE_WITH_RANGE, ERROR, "--serve serves the whole world; --from and --to are for -o, --tiles and --pmtiles")   \
    X(RANGE_NEEDED, ERROR, "--from and --to are needed; %v")                                                          \
    X(RANGE_REVERSED, ERROR, "the range is reversed: --to must not lie left of or above --from")                      \
    X(MAP_TOO_LARGE, ERROR,                                                                                           \
      "the map would be %d x %d chunks, more than %d pixels on a side; at most %d chunks a side at the %v scale")     \
    X(PLAY_DIR_NOT_OPENED, ERROR, "--play takes the folder of a web build (make web's build/web), but %v: %v")        \
    X(PLAY_DIR_WITHOUT_INDEX, ERROR,                                                                                  \
      "--play takes the folder of a web build (make web's build/web), but %v has no index.html: %v")                  \
    X(NO_WORLD_TERRAIN_ONLY, WARNING,                                                                                 \
      "no world at %v (it has no chunks directory); the map shows the terrain of seed %d alone")                      \
    X(NO_WORLD_SAVED_ONLY, ERROR, "no world at %v (it has no chunks directory), so --saved-only has nothing to show") \
    X(NO_DESCRIPTORS, ERROR, "cannot open /dev/null in place of a closed standard descriptor: %v")                    \
    X(NO_WORLD_TO_CHECK, ERROR, "no world at %v (it has no chunks directory)")                                        \
    X(WORLD_OPEN_IN_GAME, ERROR, "a game has %v open; close it before --fix")                                         \
    X(CHECK_NOT_LOCKED, ERROR, "cannot lock %v (%v), so it is left as it is")                                         \
    X(CHUNKS_NOT_FLUSHED, ERROR, "cannot flush %v: %v")                                                               \
    X(DIRECTORY_UNREAD, ERROR, "cannot read %v: %v")                                                                  \
    X(REPORT_NOT_WRITTEN, ERROR, "cannot write the report: %v")                                                       \
    X(ATLAS_USAGE, ERROR, "usage: make_atlas [OUTPUT.png] | make_atlas --icon OUTPUT.png SIZE")                       \
    X(LEAFLET_NOT_LOADED, ERROR, "%v")                                                                                \
    X(NOT_LISTENING, ERROR, "%v")                                                                                     \
    X(LISTENING_EVERYWHERE, WARNING,                                                                                  \
      "listening on every address of this machine (%v): anyone who can reach it can see the map")                     \
    X(LISTENING_BEYOND, WARNING, "listening on %v, which other machines may reach: anyone there can see the map")     \
    X(ATLAS_NOT_LOADED, ERROR, "cannot load the tile atlas %v: %v")                                                   \
    X(ICON_SIZE, ERROR, "an icon's size is a multiple of %d up to %d, not \"%v\"")                                    \
    X(SURFACE_NOT_MADE, ERROR, "%v")                                                                                  \
    X(OUTPUT_NOT_WRITTEN, ERROR, "cannot write %v: %v")                                                               \
    /* The map's files */                                                                                             \
    X(OUTPUT_IN_WORLD, ERROR, "will not write %v: it lies in the world at %v, whose files a map must never replace")  \
    X(OUTPUT_DIR_IN_WORLD, ERROR,                                                                                     \
      "will not write into %v: it lies in the world at %v, whose files a map must never replace")                     \
    X(OUTPUT_DIR_NOT_MADE, ERROR, "cannot make %v: %v")                                                               \
    X(MANIFEST_SET_ASIDE, WARNING, "%v/%v set aside (%v): every tile is drawn again")

enum class Message {
#define KESTREL_MESSAGE_NAME(name, severity, text) name,
    KESTREL_MESSAGES(KESTREL_MESSAGE_NAME)
#undef KESTREL_MESSAGE_NAME
};

struct MessageRow {
    const char* name;
    Severity severity;
    const char* text;
};

inline constexpr MessageRow MESSAGES[] = {
#define KESTREL_MESSAGE_ROW(name, severity, text) {#name, Severity::severity, text},
    KESTREL_MESSAGES(KESTREL_MESSAGE_ROW)
#undef KESTREL_MESSAGE_ROW
};

constexpr const MessageRow& message_row(Message message) {
    return MESSAGES[static_cast<int>(message)];
}

// What an argument can stand for: 'i' an integer, 'f' a float, 'o' anything
// else; "%v" takes them all.
template <typename T>
constexpr char argument_kind() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) return 'i';
    if constexpr (std::is_floating_point_v<U>) return 'f';
    return 'o';
}

// The verbs of a text in order, as the formatter reads them: 'i' for "%i"
// and "%d", 'f' for "%.0f", 'v' for "%v"; true when they fit the kinds.
constexpr bool verbs_fit(const char* text, const char* kinds, int count) {
    int used = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        char verb = p[1] == 'i' || p[1] == 'd' ? 'i' : p[1] == 'v' ? 'v' : 0;
        if (p[1] == '.' && p[2] == '0' && p[3] == 'f') verb = 'f';
        if (p[1] == '%' || verb) ++p;
        if (!verb) continue;
        if (used == count || (verb != 'v' && verb != kinds[used])) return false;
        ++used;
    }
    return used == count;
}

// Never defined: a call to it in a constant expression is what stops the
// build, without needing exceptions (the browser build has none).
void the_arguments_do_not_fit_the_message();

// A message said with the arguments Args. Built only at compile time, so a
// row said with the wrong arguments stops the build.
template <typename... Args>
struct MessageWith {
    Message message;

    consteval MessageWith(Message m) : message(m) {
        constexpr char kinds[] = {argument_kind<Args>()..., '\0'};
        if (!verbs_fit(message_row(m).text, kinds, sizeof...(Args))) the_arguments_do_not_fit_the_message();
    }
};

// The exit status of a command line that is refused, as the game and the
// tools have always ended it.
inline constexpr int USAGE_STATUS = 2;

// Room for a line of two or three whole paths; the formatter cuts what does
// not fit rather than overrun.
inline constexpr int MESSAGE_LINE_SIZE = 16384;

// The one printer: "<program>: <severity>: <text>" and a newline, in one
// write, so lines from the tools' threads never mix.
void print_message(const char* program, Message message, const FormatArg* args, int count);

// The running program's name, as the lines begin with it.
const char* program_name();

template <typename... Args>
void report(std::type_identity_t<MessageWith<Args...>> message, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        print_message(program_name(), message.message, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        print_message(program_name(), message.message, list, sizeof...(Args));
    }
}

// The fatal path. What must not outlive the process in a half state (the
// atlas, the window, a replay's copy of a world) is registered here by the shell as it
// is taken on and forgotten as it is let go; stop() undoes what is still
// registered, newest first, then ends the process with the status.
using Undo = void (*)(void* data);
void undo_on_fatal(Undo undo, void* data);
void forget_on_fatal(Undo undo, void* data);
[[noreturn]] void stop(int status);

// One line, then stop().
template <typename... Args>
[[noreturn]] void fatal(int status, std::type_identity_t<MessageWith<Args...>> message, const Args&... args) {
    report<Args...>(message, args...);
    stop(status);
}

}  // namespace game

#endif
