// Recording a session as it is played, and playing a recording again in
// place of the keyboard (recording.h has the file's format).
//
// Promises:
// - Recording never holds up a frame: records gather in memory and go to
//   the file at most once a second, so a kill loses at most the last second
//   of play, and never a frame of the world.
// - A replay never writes into the world its recording began in: it plays a
//   copy of it, and only once that copy's chunk files are exactly the ones
//   the recording began with.
// - At every hash the recording holds, the replay compares its own state.
#ifndef KESTREL_GAME_REPLAY_H
#define KESTREL_GAME_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "game/frame_times.h"
#include "game/input.h"
#include "game/player.h"
#include "game/recording.h"
#include "game/world.h"

namespace game {

struct Recorder {
    std::string path;
    int fd = -1;                        // -1 once the file has failed
    std::vector<std::uint8_t> waiting;  // records not yet in the file
    FrameRun run;                       // the frames alike so far, not yet a record
    std::uint64_t frames = 0;
    FrameClock::time_point written;
};

// A new file, which must not exist yet, with the header in it at once.
// False, with errno, when it cannot be made or written.
bool start_recording(Recorder* recorder, const std::string& path, const RecordingHeader& header);
// After every frame, with the input it played.
void record_frame(Recorder* recorder, const FrameInput& input, const Player* player, const World* world);
// At the end of the run: the state then, and all of it in the file.
void finish_recording(Recorder* recorder, const Player* player, const World* world);

// A recording played from its file as the frames go, a record at a time,
// so that a recording of any length takes the same memory.
struct Replayer {
    std::string path;
    RecordingHeader header;
    RecordingStream stream;
    RecordingSummary recorded;  // the whole recording's, read before its first frame
    FrameRun run;               // being played
    std::uint64_t taken = 0;    // of the frames of that run
    std::uint64_t frames = 0;   // played
    std::uint64_t hashes = 0;   // compared
    bool diverged = false;
    StateHash expected;  // at the divergence
    std::uint64_t replayed = 0;
    std::string unread;  // why the rest of the recording could not be played, when it could not
};

// The recording opened and read through once, so that one that cannot be
// trusted is refused before anything is made; false with why.
RecordingRead load_replay(Replayer* replayer, const std::string& path);
// The next frame's keys and window in place of those sampled; false once
// every frame of the recording has been played.
bool replay_input(Replayer* replayer, FrameInput* input);
// After every frame, and before the first: the recording's hashes of the
// frames played so far against the state. False at the first that differs,
// and where the recording cannot be read on.
bool check_replay(Replayer* replayer, const Player* player, const World* world);

// What a run of the frame loop does beside playing. Each may be absent.
struct Session {
    Recorder* recorder = nullptr;
    Replayer* replayer = nullptr;
    FrameTimes* times = nullptr;
};

// The copy of a recording's starting world that a replay plays.
struct ReplayWorld {
    std::string path;
    bool kept = false;  // made for --into; otherwise removed at the end
    int failure = 0;    // the exit status that refuses it, 0 when it can be played
    std::string message;
};

// The world the recording began in, from the data folder's worlds, copied
// into the new folder into, or into a temporary one when into is empty,
// and checked against the recording's chunk files, which the replayer's
// stream is then past. An into that lies in a world is refused, as is one
// that is there. A copy that fails is removed again. A world that is not
// there counts as one with no chunk file.
ReplayWorld copy_starting_world(Replayer* replayer, const std::string& data_dir, const std::string& into);
void remove_copy(const ReplayWorld& copy);
// How the replay went, once the world is closed, with the copy removed
// unless it was made for --into: a replay that diverges, or whose recording
// cannot be read to its end, ends the process with status 1.
void report_replay(const Replayer& replayer, const ReplayWorld& copy);

}  // namespace game

#endif
