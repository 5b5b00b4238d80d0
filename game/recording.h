// A recording of a session: the world it began in, every frame's input, and
// hashes of the game's state along the way, so that a replay can say at
// which frame it went another way. The format is laid out in the README.
//
//   header  "KESTREC\n", the format (u32), the terrain generator (i64), the
//           world's name (u8 length, bytes) and seed (i64), the window's
//           width and height (u32 each), and the world's chunk files at the
//           start, by name: their count (u32), then each one's name (u8
//           length, bytes), size (u64) and hash (u64)
//   body    records, each a tag byte and its fields:
//           1 FRAMES   keys (u16: the held bits, then the pressed bits from
//                      bit 4), count (u8, 1 to 60): that many frames alike
//           2 RESIZED  keys (u16), width, height (u32 each): one frame in
//                      which the window took that size
//           3 HASH     the state hash (u64) after every 60th frame
//           4 END      the state hash (u64) after the last frame; nothing
//                      follows it
//
// Everything is little-endian. A run never reaches past a frame that is
// followed by a hash, so every hash stands right after its 60th frame. A
// recording that stops without its END (the game was killed) is cut short:
// it holds every whole record before the cut. The hashes are part of the
// format: a change to them is a new RECORDING_FORMAT.
//
// Promises: parse_recording takes any bytes. It refuses what no recorder
// writes, with a reason, and never takes a cut-short header; a cut inside
// the body is taken, and said (ended is false). What it takes,
// encode_recording writes back to the same bytes, up to the last whole
// record.
#ifndef KESTREL_GAME_RECORDING_H
#define KESTREL_GAME_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input.h"
#include "player.h"
#include "world.h"

namespace game {

inline constexpr char RECORDING_MAGIC[] = "KESTREC\n";
inline constexpr std::size_t RECORDING_MAGIC_SIZE = sizeof RECORDING_MAGIC - 1;
inline constexpr std::uint32_t RECORDING_FORMAT = 1;
inline constexpr std::uint64_t FRAMES_PER_HASH = 60;
// Far beyond any screen; a bigger one is no window a game had.
inline constexpr int MAX_WINDOW_SIDE = 1 << 15;

enum RecordTag : std::uint8_t { FRAMES_RECORD = 1, RESIZED_RECORD = 2, HASH_RECORD = 3, END_RECORD = 4 };

// A chunk file as it was when the recording began.
struct ChunkFileDigest {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    bool operator==(const ChunkFileDigest&) const = default;
};

struct RecordingHeader {
    std::uint32_t format = RECORDING_FORMAT;
    std::int64_t generator = 0;
    std::string world;
    std::int64_t seed = 0;
    int width = 0;
    int height = 0;
    std::vector<ChunkFileDigest> chunk_files;  // sorted by name, each name once
};

// Frames alike in what a recording keeps of them: the keys and a resize.
struct FrameRun {
    FrameInput input;
    std::uint64_t count = 0;
};

struct StateHash {
    std::uint64_t frame = 0;  // the hash follows this many frames
    std::uint64_t hash = 0;
};

struct Recording {
    RecordingHeader header;
    std::vector<FrameRun> runs;
    std::vector<StateHash> hashes;  // every 60 frames, then the END's
    std::uint64_t frames = 0;
    bool ended = false;  // false: cut short, without its END
};

struct RecordingRead {
    bool ok = false;
    std::string why;  // when not
};

// The header's bytes, and the records', appended to out.
void encode_header(const RecordingHeader& header, std::vector<std::uint8_t>* out);
void encode_run(const FrameRun& run, std::vector<std::uint8_t>* out);
void encode_hash(RecordTag tag, std::uint64_t hash, std::vector<std::uint8_t>* out);
std::vector<std::uint8_t> encode_recording(const Recording& recording);

RecordingRead parse_recording(const std::uint8_t* data, std::size_t size, Recording* recording);
RecordingRead read_recording(const std::string& path, Recording* recording);

// The player's position and mode, and every chunk the streaming window keeps
// around the player, each as its file would hold it; summed over the
// chunks, so the cache's order does not matter. A chunk outside the window
// stays cached only while its save is under way, which depends on the
// disk's speed and not on play, so it is left out.
std::uint64_t state_hash(const Player* player, const World* world);

// Every chunk file in the directory (by the one name the game gives a chunk,
// so temporaries and kept-aside copies are not among them), sorted by name;
// none where there is no directory. False when the directory or a file in
// it cannot be read, with *failed naming it and why.
bool digest_chunk_files(const std::string& chunks_dir, std::vector<ChunkFileDigest>* files, std::string* failed);
// The first file by name that is not as recorded, with what is wrong with
// it; empty when there is none.
std::string first_difference(const std::vector<ChunkFileDigest>& recorded, const std::vector<ChunkFileDigest>& found);

}  // namespace game

#endif
