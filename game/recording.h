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
// Promises: a recording is read as a stream, 64 KB at a time, in the same
// memory whatever its size; its header is refused before any of its body is
// read. Any bytes are taken or refused: what no recorder writes is
// refused, with a reason, and a cut-short header is never taken; a cut
// inside the body is taken, and said (ended is false). What
// parse_recording takes, encode_recording writes back to the same bytes,
// up to the last whole record.
#ifndef KESTREL_GAME_RECORDING_H
#define KESTREL_GAME_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/input.h"
#include "game/player.h"
#include "game/world.h"

namespace game {

inline constexpr char RECORDING_MAGIC[] = "KESTREC\n";
inline constexpr std::size_t RECORDING_MAGIC_SIZE = sizeof RECORDING_MAGIC - 1;
// 2: the state hash takes in the camera, so a replay in another window is
// told apart.
inline constexpr std::uint32_t RECORDING_FORMAT = 2;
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

// A recording being read from its start: from its file a block at a time,
// or from bytes in memory. The header comes first, then its chunk files one
// by one, then the records one by one. It points into its own block, so it
// stays where it was opened.
struct RecordingStream {
    int fd = -1;  // -1 for bytes in memory
    std::vector<std::uint8_t> block;
    const std::uint8_t* start = nullptr;  // of the bytes at hand: the block's, or all of them
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t start_offset = 0;  // of start in the file
    int error = 0;                   // of a read that failed
    std::uint64_t chunk_files_at = 0;
    std::uint32_t chunk_files = 0;  // as the header counts them
    std::uint32_t chunk_files_left = 0;
    std::string last_chunk_file;
    std::uint64_t frames = 0;  // in the records read so far
    std::uint64_t hashed = 0;  // frames when the last hash was read
    bool ended = false;        // the END has been read
};

// One record of the body: a run of frames, or a hash.
struct Record {
    RecordTag tag = FRAMES_RECORD;
    FrameRun run;
    StateHash hash;
};

enum RecordStep { RECORD_TAKEN, RECORD_NONE, RECORD_REFUSED };

// The file opened and its header read but for its chunk files; a regular
// file only. The header's chunk_files stay empty: next_chunk_file reads them.
RecordingRead open_recording(const std::string& path, RecordingStream* stream, RecordingHeader* header);
// The same from bytes in memory, which must outlive the stream.
RecordingRead open_recording(const std::uint8_t* data, std::size_t size, RecordingStream* stream,
                             RecordingHeader* header);
void close_recording(RecordingStream* stream);
// The header's next chunk file, while chunk_files_left says there is one.
RecordingRead next_chunk_file(RecordingStream* stream, ChunkFileDigest* file);
// Once the chunk files are read, the body's next record: NONE after the
// last one, where the body is cut short or after its END.
RecordStep next_record(RecordingStream* stream, Record* record, std::string* why);

// What a replay must know before its first frame.
struct RecordingSummary {
    std::uint64_t frames = 0;
    std::uint64_t hashes = 0;
    bool ended = false;
};

// The chunk files and the body read through, each record checked and none
// kept; then the stream is back at the chunk files.
RecordingRead skim_recording(RecordingStream* stream, RecordingSummary* summary);

// The whole recording in memory, for the tests and the benchmarks: its
// size is the recording's.
RecordingRead parse_recording(const std::uint8_t* data, std::size_t size, Recording* recording);
RecordingRead read_recording(const std::string& path, Recording* recording);

// The player's position, mode and camera, and every chunk the streaming window keeps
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
// The header's chunk files, read on from the stream, against those found:
// the first file by name that differs, with what is wrong with it, or a
// header that cannot be read again; empty when they agree.
std::string first_difference(RecordingStream* recorded, const std::vector<ChunkFileDigest>& found);

}  // namespace game

#endif
