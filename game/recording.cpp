/*
 * Encodes a play session as bytes, reads such bytes back, and hashes the game's state and chunk
 * files so that a replay can be compared with its recording. Opening a stream, from a path or from
 * memory, parses the header; next_chunk_file must then be called until no chunk files are left,
 * and next_record after it until it gives no more. Both work through a short-lived Reader, as the
 * reading position, the counters and the last error are kept in the shared RecordingStream. What
 * the encoders write and the parsers read must agree field by field in order and width.
 */
#include "game/recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "game/store/chunk_names.h"
#include "game/store/files.h"

namespace game {

namespace {

// Chunks are hashed straight from memory as their files hold them, which
// takes a little-endian machine.
static_assert(std::endian::native == std::endian::little);
// chunk_hash takes the tiles as whole words of 8 bytes and has no step for a remainder, which
// would be left out of the hash.
static_assert(sizeof(Chunk::tiles) % 8 == 0);

constexpr std::uint64_t HASH_START = 0x243F6A8885A308D3ull;
constexpr std::uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;
constexpr unsigned PRESSED_SHIFT = 4;

// One word into a hash: the multiply carries its bits up, the shift brings
// the high ones down again.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * HASH_MULTIPLIER;
    return h ^ (h >> 32);
}

// splitmix64's finaliser, so that every bit of the last words counts.
std::uint64_t finish(std::uint64_t h) {
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// Copied and not read through a cast pointer, since the bytes need not be aligned for a 64-bit
// word.
std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// In four lanes, word i in lane i % 4, so that the multiplications of
// neighbouring words overlap; the words left over go to the first. Fed a
// block at a time, every block but the last a whole number of rounds.
struct Lanes {
    std::uint64_t lane[4];
};

Lanes start_lanes(std::uint64_t h) {
    // The lanes start from different values, so the same first word gives a different result in
    // each.
    return Lanes{{h, h + 1, h + 2, h + 3}};
}

void mix_lanes(Lanes* lanes, const std::uint8_t* data, std::size_t words) {
    // With 10 words whole is 8: two rounds go through the four lanes, then words 8 and 9 both go
    // into lane 0. Such a remainder in the middle of a file would move the words after it to other
    // lanes and change the hash.
    std::size_t whole = words - words % 4;
    for (std::size_t i = 0; i < whole; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) lanes->lane[k] = mix(lanes->lane[k], load_word(data + 8 * (i + k)));
    }
    for (std::size_t i = whole; i < words; ++i) lanes->lane[0] = mix(lanes->lane[0], load_word(data + 8 * i));
}

// Folds the lanes one after another in a fixed order, so it matters which lane held which value.
std::uint64_t end_lanes(const Lanes& lanes) {
    return mix(mix(mix(lanes.lane[0], lanes.lane[1]), lanes.lane[2]), lanes.lane[3]);
}

std::uint64_t mix_words(std::uint64_t h, const std::uint8_t* data, std::size_t words) {
    Lanes lanes = start_lanes(h);
    mix_lanes(&lanes, data, words);
    return end_lanes(lanes);
}

// The whole words, then the bytes left over as one more word, then the
// length; read a block at a time, so a file of any size takes no more.
bool hash_file(int fd, std::uint64_t* size, std::uint64_t* hash) {
    constexpr std::size_t BLOCK = 1 << 15;
    static_assert(BLOCK % 32 == 0, "a block is whole rounds of the four lanes");
    std::vector<std::uint8_t> block(BLOCK);
    Lanes lanes = start_lanes(HASH_START);
    // Stays 0 when the size divides by 8. The size mixed in last tells a file without a tail from
    // one whose tail is zero bytes.
    std::uint64_t tail = 0;
    *size = 0;
    // n starts as a full block only to enter the loop. A short read is taken for the end, so a
    // file of exactly one block needs a second read that gives 0 bytes.
    for (ssize_t n = BLOCK; n == static_cast<ssize_t>(BLOCK);) {
        n = read_fully(fd, block.data(), BLOCK);
        if (n < 0) return false;
        std::size_t got = static_cast<std::size_t>(n);
        mix_lanes(&lanes, block.data(), got / 8);
        // At most 7 bytes, into the low end of a zeroed word. A full block divides by 8, so this
        // happens only for the last one.
        if (got % 8 != 0) std::memcpy(&tail, block.data() + got / 8 * 8, got % 8);
        *size += got;
    }
    *hash = finish(mix(mix(end_lanes(lanes), tail), *size));
    return true;
}

// Every field, straight from memory, in the order and bytes of the chunk's
// file.
std::uint64_t chunk_hash(const Chunk& chunk) {
    std::uint64_t h =
        mix(mix(HASH_START, static_cast<std::uint64_t>(chunk.pos.x)), static_cast<std::uint64_t>(chunk.pos.y));
    h = mix_words(h, reinterpret_cast<const std::uint8_t*>(chunk.tiles), sizeof chunk.tiles / 8);
    // The cast to 32 bits keeps a negative id out of the word's upper half: -1 goes in as
    // 0xFFFFFFFF.
    return finish(mix(h, static_cast<std::uint32_t>(chunk.biome_id)));
}

std::uint16_t keys_of(const FrameInput& input) {
    // The shift binds tighter than the or: held 1 and pressed 1 give 1 | 16 = 17. take_keys uses
    // the same layout to check what it has read.
    return static_cast<std::uint16_t>(input.held | input.pressed << PRESSED_SHIFT);
}

void put(std::vector<std::uint8_t>* out, std::uint64_t v, int bytes) {
    // Lowest byte first: 0x1234 in 2 bytes goes out as 0x34, 0x12. Bits above the given width are
    // dropped.
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>* out, const std::string& text) {
    // The length has one byte, so a text must be no longer than 255 bytes for take_text to find
    // its end.
    put(out, text.size(), 1);
    out->insert(out->end(), text.begin(), text.end());
}

// Reads little-endian fields from the stream, refilling its block as it
// goes, and says when the bytes run out. No field is longer than a block.
struct Reader {
    RecordingStream* s;

    // Makes sure that many unread bytes lie in one piece at s->at. With 3 left and 8 wanted, the 3
    // move to the front of the block and the file fills the space behind them. False means that
    // the bytes ran out or that a read failed; s->error tells which.
    bool has(std::size_t bytes) const {
        if (static_cast<std::size_t>(s->end - s->at) >= bytes) return true;
        // A negative fd marks a stream over memory, which has nothing to refill from. After a
        // failed read no other is tried.
        if (s->fd < 0 || s->error != 0) return false;
        std::size_t kept = static_cast<std::size_t>(s->end - s->at);
        // memmove, because the old and new places of the kept bytes may overlap.
        std::memmove(s->block.data(), s->at, kept);
        // Counts the bytes dropped from the front of the block, so that position() still gives the
        // offset from the start of the file.
        s->start_offset += static_cast<std::uint64_t>(s->at - s->start);
        s->start = s->at = s->block.data();
        ssize_t n = read_fully(s->fd, s->block.data() + kept, s->block.size() - kept);
        if (n < 0) s->error = errno;
        s->end = s->start + kept + (n < 0 ? 0 : n);
        return static_cast<std::size_t>(s->end - s->at) >= bytes;
    }

    // Does not check for the end: the caller must have had true from has() for these bytes.
    std::uint64_t take(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(*s->at++) << (8 * i);
        return v;
    }

    bool take(int bytes, std::uint64_t* v) {
        if (!has(static_cast<std::size_t>(bytes))) return false;
        *v = take(bytes);
        return true;
    }

    bool take_text(std::string* text) {
        std::uint64_t size = 0;
        // One byte of length means 255 at most, which fits the block, so the text can be copied in
        // one piece.
        if (!take(1, &size) || !has(size)) return false;
        text->assign(reinterpret_cast<const char*>(s->at), size);
        s->at += size;
        return true;
    }
};

std::uint64_t position(const RecordingStream& stream) {
    return stream.start_offset + static_cast<std::uint64_t>(stream.at - stream.start);
}

RecordingRead refused(const std::string& why) {
    return RecordingRead{false, why};
}

bool window_side(std::uint64_t side) {
    return side >= 1 && side <= MAX_WINDOW_SIDE;
}

constexpr const char* CUT_HEADER = "the header is cut short";

RecordingRead parse_header(Reader* in, RecordingHeader* header) {
    // The result is left aside on purpose: the next lines compare as many bytes as there are.
    // Input that agrees with the magic but stops inside it, even an empty file, is called cut
    // short, and anything else no recording.
    in->has(RECORDING_MAGIC_SIZE);
    std::size_t magic = std::min(RECORDING_MAGIC_SIZE, static_cast<std::size_t>(in->s->end - in->s->at));
    if (!std::equal(in->s->at, in->s->at + magic, RECORDING_MAGIC))
        return refused("not a recording: no KESTREC at its start");
    if (magic < RECORDING_MAGIC_SIZE) return refused(CUT_HEADER);
    in->s->at += RECORDING_MAGIC_SIZE;
    std::uint64_t format = 0;
    std::uint64_t generator = 0;
    std::uint64_t seed = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t chunk_files = 0;
    // The format is judged first, so the fields after it are not read by the wrong layout.
    if (!in->take(4, &format)) return refused(CUT_HEADER);
    if (format == 0) return refused("format 0 is no format");
    if (format > RECORDING_FORMAT) {
        return refused("format " + std::to_string(format) + " is newer than this build reads (" +
                       std::to_string(RECORDING_FORMAT) + ")");
    }
    // An older format's hashes are not the ones this build makes: every
    // replay of it would diverge, so it is refused before it is played.
    if (format < RECORDING_FORMAT) {
        return refused("format " + std::to_string(format) + " is of an earlier build, whose hashes this build " +
                       "cannot check (it reads " + std::to_string(RECORDING_FORMAT) + "); record the session again");
    }
    if (!in->take(8, &generator) || !in->take_text(&header->world) || !in->take(8, &seed) || !in->take(4, &width) ||
        !in->take(4, &height)) {
        return refused(CUT_HEADER);
    }
    // The name is already in the header by now. A refused header may be partly filled, so callers
    // must look at ok before they use it.
    if (!is_world_name(header->world)) return refused("the header's world name is no world's name");
    if (!window_side(width) || !window_side(height)) return refused("the header's window size is no window's");
    if (!in->take(4, &chunk_files)) return refused(CUT_HEADER);
    header->format = static_cast<std::uint32_t>(format);
    header->generator = static_cast<std::int64_t>(generator);
    header->seed = static_cast<std::int64_t>(seed);
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    // Only the number of chunk files is read here; the entries stay in the stream for
    // next_chunk_file, so a long list need not be held in memory.
    in->s->chunk_files = in->s->chunk_files_left = static_cast<std::uint32_t>(chunk_files);
    // The offset of the first entry, where rewind_to_chunk_files goes back to.
    in->s->chunk_files_at = position(*in->s);
    return RecordingRead{true, ""};
}

// The keys of a record: held bits, then pressed bits; no other bit is a key.
bool take_keys(Reader* in, FrameInput* input) {
    std::uint64_t keys = in->take(2);
    input->held = static_cast<std::uint8_t>(keys & ALL_HELD);
    input->pressed = static_cast<std::uint8_t>((keys >> PRESSED_SHIFT) & ALL_PRESSED);
    // Encodes the masked keys again and compares. A stray bit such as bit 15 is lost in the
    // masking, so the words differ and the record is refused.
    return keys == keys_of(*input);
}

// The records of the body in turn. A record the bytes end inside is a cut:
// the reading stops there.
struct BodyReader {
    enum Step { TAKEN, CUT, DAMAGED };

    Reader in;
    Record* record;
    std::string why;  // when damaged

    RecordingStream& stream() const { return *in.s; }

    Step damaged(const std::string& what) {
        why = "after frame " + std::to_string(stream().frames) + ": " + what;
        return DAMAGED;
    }

    // Due when the frame count stands on a multiple of FRAMES_PER_HASH and no hash has been taken
    // at that count. After a rewind both counters are 0, so none is due before the first frame.
    bool hash_due() const { return stream().frames % FRAMES_PER_HASH == 0 && stream().hashed != stream().frames; }

    Step add_run(const FrameRun& run) {
        if (hash_due()) return damaged("no hash");
        // A hash is of the state between two runs, so a run may end on a multiple of
        // FRAMES_PER_HASH but not go past one. A run of 0 frames is refused too.
        if (run.count == 0 || stream().frames % FRAMES_PER_HASH + run.count > FRAMES_PER_HASH) {
            return damaged("a run of " + std::to_string(run.count) + " frames, past a hash");
        }
        record->run = run;
        stream().frames += run.count;
        return TAKEN;
    }

    Step add_hash(RecordTag tag, std::uint64_t hash) {
        if (tag == HASH_RECORD && !hash_due()) return damaged("a hash where none is due");
        // The end's hash does not stand in for the regular one: when both fall on the same frame,
        // the regular one must come first.
        if (tag == END_RECORD && hash_due()) return damaged("no hash");
        if (tag == HASH_RECORD) stream().hashed = stream().frames;
        record->hash = StateHash{stream().frames, hash};
        stream().ended = tag == END_RECORD;
        return TAKEN;
    }

    Step next() {
        FrameRun run;
        // Taken without a check, so next_record calls this only when it has seen at least one more
        // byte.
        std::uint8_t tag = static_cast<std::uint8_t>(in.take(1));
        record->tag = static_cast<RecordTag>(tag);
        switch (tag) {
            case FRAMES_RECORD:
                // Two bytes of keys and one of count. Asking for the whole record at once is what
                // lets the takes below go unchecked.
                if (!in.has(3)) return CUT;
                if (!take_keys(&in, &run.input)) return damaged("keys that are no keys of the game");
                run.count = in.take(1);
                return add_run(run);
            case RESIZED_RECORD:
                // Two bytes of keys, then four each for width and height.
                if (!in.has(10)) return CUT;
                if (!take_keys(&in, &run.input)) return damaged("keys that are no keys of the game");
                run.input.resized = true;
                run.input.width = static_cast<int>(in.take(4));
                run.input.height = static_cast<int>(in.take(4));
                // A side too large for an int has turned negative by now: 0xFFFFFFFF is -1, and
                // cast back to 64 bits it is a huge number that window_side refuses.
                if (!window_side(static_cast<std::uint64_t>(run.input.width)) ||
                    !window_side(static_cast<std::uint64_t>(run.input.height))) {
                    return damaged("a window size no window has");
                }
                // The record holds no count, as encode_run writes none for a resized frame.
                run.count = 1;
                return add_run(run);
            case HASH_RECORD:
            case END_RECORD:
                if (!in.has(8)) return CUT;
                return add_hash(static_cast<RecordTag>(tag), in.take(8));
            default: return damaged("an unknown record (" + std::to_string(tag) + ")");
        }
    }
};

// A read that failed is said as such, not taken for the end of the bytes.
RecordingRead unless_unread(const RecordingStream& stream, const RecordingRead& read) {
    return stream.error != 0 ? refused(std::strerror(stream.error)) : read;
}

// Back to the header's chunk files, as if just opened.
bool rewind_to_chunk_files(RecordingStream* stream) {
    std::uint64_t at = stream->chunk_files_at;
    if (stream->fd < 0) {
        // Over memory start stays at the first byte, since has() does not refill there, so the
        // offset can be added directly.
        stream->at = stream->start + at;
    } else {
        if (lseek(stream->fd, static_cast<off_t>(at), SEEK_SET) < 0) return false;
        // An empty view makes the next has() read from the new offset; what the block held came
        // from elsewhere in the file.
        stream->start = stream->at = stream->end = stream->block.data();
        stream->start_offset = at;
        stream->error = 0;
    }
    // The counters go back together with the bytes. An old frame count or last name would make the
    // first entries and records look out of order.
    stream->chunk_files_left = stream->chunk_files;
    stream->last_chunk_file.clear();
    stream->frames = 0;
    stream->hashed = 0;
    stream->ended = false;
    return true;
}

// Every chunk file and record into the recording.
RecordingRead read_rest(RecordingStream* stream, Recording* recording) {
    // The entries lie before the records in the bytes, so they must be used up before next_record
    // is called.
    while (stream->chunk_files_left > 0) {
        ChunkFileDigest file;
        RecordingRead read = next_chunk_file(stream, &file);
        if (!read.ok) return read;
        recording->header.chunk_files.push_back(std::move(file));
    }
    Record record;
    std::string why;
    RecordStep step;
    // Ends without an error both after an end record and at a cut, so a recording cut short still
    // gives its whole records; ended tells the two apart.
    while ((step = next_record(stream, &record, &why)) == RECORD_TAKEN) {
        if (record.tag == FRAMES_RECORD || record.tag == RESIZED_RECORD) {
            recording->runs.push_back(record.run);
        } else {
            recording->hashes.push_back(record.hash);
        }
    }
    if (step == RECORD_REFUSED) return refused(why);
    recording->frames = stream->frames;
    recording->ended = stream->ended;
    return RecordingRead{true, ""};
}

// Blocks that hold many records, and any field whole.
constexpr std::size_t STREAM_BLOCK = 1 << 16;

}  // namespace

// parse_header and next_chunk_file read these fields back and must change along with this. The
// chunk files must be sorted by name, as digest_chunk_files leaves them, or next_chunk_file
// refuses the recording.
void encode_header(const RecordingHeader& header, std::vector<std::uint8_t>* out) {
    out->insert(out->end(), RECORDING_MAGIC, RECORDING_MAGIC + RECORDING_MAGIC_SIZE);
    put(out, header.format, 4);
    put(out, static_cast<std::uint64_t>(header.generator), 8);
    put_text(out, header.world);
    put(out, static_cast<std::uint64_t>(header.seed), 8);
    put(out, static_cast<std::uint64_t>(header.width), 4);
    put(out, static_cast<std::uint64_t>(header.height), 4);
    put(out, header.chunk_files.size(), 4);
    for (const ChunkFileDigest& file : header.chunk_files) {
        put_text(out, file.name);
        put(out, file.size, 8);
        put(out, file.hash, 8);
    }
}

void encode_run(const FrameRun& run, std::vector<std::uint8_t>* out) {
    out->push_back(run.input.resized ? RESIZED_RECORD : FRAMES_RECORD);
    put(out, keys_of(run.input), 2);
    // One byte of count, so a run must hold no more than 255 frames; longer stretches take several
    // runs.
    if (!run.input.resized) return put(out, run.count, 1);
    put(out, static_cast<std::uint64_t>(run.input.width), 4);
    put(out, static_cast<std::uint64_t>(run.input.height), 4);
}

void encode_hash(RecordTag tag, std::uint64_t hash, std::vector<std::uint8_t>* out) {
    out->push_back(tag);
    put(out, hash, 8);
}

std::vector<std::uint8_t> encode_recording(const Recording& recording) {
    std::vector<std::uint8_t> out;
    encode_header(recording.header, &out);
    std::size_t next = 0;
    // Writes the hashes that belong at this frame count. They must be in frame order and fall
    // where a run ends: one whose frame is not met stays next in line, and neither it nor those
    // behind it are written.
    auto hashes_after = [&](std::uint64_t frames) {
        for (; next < recording.hashes.size() && recording.hashes[next].frame == frames; ++next) {
            // Only the last hash can be the end's; if the recording has not ended it goes out as a
            // regular one.
            bool last = next + 1 == recording.hashes.size();
            encode_hash(last && recording.ended ? END_RECORD : HASH_RECORD, recording.hashes[next].hash, &out);
        }
    };
    std::uint64_t frames = 0;
    // Hashes of frame 0 belong before the first run.
    hashes_after(frames);
    for (const FrameRun& run : recording.runs) {
        encode_run(run, &out);
        frames += run.count;
        hashes_after(frames);
    }
    return out;
}

// The file stays open when the header is refused, so close_recording is due either way; without an
// open file it does nothing.
RecordingRead open_recording(const std::string& path, RecordingStream* stream, RecordingHeader* header) {
    *stream = RecordingStream{};
    *header = RecordingHeader{};
    std::string why;
    stream->fd = open_regular_file(AT_FDCWD, path, true, &why);
    if (stream->fd < 0) return refused(why);
    stream->block.resize(STREAM_BLOCK);
    stream->start = stream->at = stream->end = stream->block.data();
    Reader in{stream};
    return unless_unread(*stream, parse_header(&in, header));
}

RecordingRead open_recording(const std::uint8_t* data, std::size_t size, RecordingStream* stream,
                             RecordingHeader* header) {
    *stream = RecordingStream{};
    *header = RecordingHeader{};
    // The bytes are not copied, so they must outlive the stream. No file is opened, so there is
    // none to close.
    stream->start = stream->at = data;
    stream->end = data + size;
    Reader in{stream};
    return parse_header(&in, header);
}

void close_recording(RecordingStream* stream) {
    if (stream->fd >= 0) close(stream->fd);
    // A second close then does nothing, and cannot hit a descriptor number that has since been
    // given out again.
    stream->fd = -1;
}

// To be called only while chunk_files_left is above 0, since the count is lowered without a check.
RecordingRead next_chunk_file(RecordingStream* stream, ChunkFileDigest* file) {
    Reader in{stream};
    if (!in.take_text(&file->name) || !in.take(8, &file->size) || !in.take(8, &file->hash)) {
        return unless_unread(*stream, refused(CUT_HEADER));
    }
    Vec2i pos;
    if (!parse_chunk_file_name(file->name, &pos)) return refused("the header names no chunk file: " + file->name);
    // The first entry has none before it to compare with. From then on names must rise strictly,
    // which refuses duplicates as well; first_difference relies on this order.
    if (stream->chunk_files_left < stream->chunk_files && !(stream->last_chunk_file < file->name)) {
        return refused("the header's chunk files are out of order at " + file->name);
    }
    stream->last_chunk_file = file->name;
    --stream->chunk_files_left;
    return RecordingRead{true, ""};
}

RecordStep next_record(RecordingStream* stream, Record* record, std::string* why) {
    BodyReader body{Reader{stream}, record, ""};
    // Asked even after the end record, because bytes that follow it make the recording refused.
    bool more = body.in.has(1);
    if (stream->error == 0 && stream->ended && more) {
        *why = "bytes after its end";
        return RECORD_REFUSED;
    }
    BodyReader::Step step = stream->error != 0 || stream->ended || !more ? BodyReader::CUT : body.next();
    if (step == BodyReader::TAKEN) return RECORD_TAKEN;
    // A read that fails inside a record looks like a cut to BodyReader, so the error is tested
    // before a cut is taken as the plain end.
    if (stream->error != 0) {
        *why = std::strerror(stream->error);
        return RECORD_REFUSED;
    }
    if (step == BodyReader::CUT) return RECORD_NONE;
    *why = body.why;
    return RECORD_REFUSED;
}

// Reads the recording through once to check and count it, keeping one entry at a time, and then
// rewinds so that the caller can read it again from its chunk files. A refused stream is left
// where the reading stopped.
RecordingRead skim_recording(RecordingStream* stream, RecordingSummary* summary) {
    *summary = RecordingSummary{};
    ChunkFileDigest file;
    while (stream->chunk_files_left > 0) {
        RecordingRead read = next_chunk_file(stream, &file);
        if (!read.ok) return read;
    }
    Record record;
    std::string why;
    RecordStep step;
    while ((step = next_record(stream, &record, &why)) == RECORD_TAKEN) {
        if (record.tag == HASH_RECORD || record.tag == END_RECORD) ++summary->hashes;
    }
    if (step == RECORD_REFUSED) return refused(why);
    summary->frames = stream->frames;
    summary->ended = stream->ended;
    if (!rewind_to_chunk_files(stream)) return refused(std::strerror(errno));
    return RecordingRead{true, ""};
}

RecordingRead parse_recording(const std::uint8_t* data, std::size_t size, Recording* recording) {
    *recording = Recording{};
    RecordingStream stream;
    RecordingRead read = open_recording(data, size, &stream, &recording->header);
    return read.ok ? read_rest(&stream, recording) : read;
}

RecordingRead read_recording(const std::string& path, Recording* recording) {
    *recording = Recording{};
    RecordingStream stream;
    RecordingRead read = open_recording(path, &stream, &recording->header);
    if (read.ok) read = read_rest(&stream, recording);
    // Reached after a refusal too, so the file does not stay open.
    close_recording(&stream);
    return read;
}

std::uint64_t state_hash(const Player* player, const World* world) {
    // Floats go in by their bits, so states agree only when they are exactly equal; even 0.0 and
    // -0.0 hash apart.
    std::uint64_t h = mix(HASH_START, std::bit_cast<std::uint32_t>(player->pos.x));
    h = mix(h, std::bit_cast<std::uint32_t>(player->pos.y));
    h = mix(h, static_cast<std::uint64_t>(player->mode));
    // The camera follows the window's size, so a replay in another window
    // than the recording's shows another view and does not agree.
    const Camera2D& camera = player->camera;
    for (float v : {camera.offset.x, camera.offset.y, camera.target.x, camera.target.y, camera.rotation, camera.zoom}) {
        h = mix(h, std::bit_cast<std::uint32_t>(v));
    }
    Vec2i centre = world_pos_to_chunk_pos(get_player_grid_position(player));
    // A sum does not depend on the order in which the cache gives its chunks. Each chunk's hash
    // has its position in it, so two chunks that trade places still change the sum.
    std::uint64_t chunks = 0;
    for (const auto& [pos, chunk] : world->chunks) {
        // Chunks outside the window around the player are left out, so whether they are still
        // cached makes no difference.
        bool kept =
            std::abs(pos.x - centre.x) <= CHUNK_WINDOW_REACH && std::abs(pos.y - centre.y) <= CHUNK_WINDOW_REACH;
        if (kept) chunks += chunk_hash(chunk);
    }
    return finish(mix(h, chunks));
}

bool digest_chunk_files(const std::string& chunks_dir, std::vector<ChunkFileDigest>* files, std::string* failed) {
    files->clear();
    DIR* dir = opendir(chunks_dir.c_str());
    // No folder means no chunk files: an empty list, and a success.
    if (!dir && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (!dir) {
        *failed = chunks_dir + ": " + std::strerror(errno);
        return false;
    }
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        Vec2i pos;
        if (parse_chunk_file_name(entry->d_name, &pos)) files->push_back(ChunkFileDigest{entry->d_name});
    }
    closedir(dir);
    // readdir gives names in no set order, while next_chunk_file and first_difference need them
    // rising.
    std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (ChunkFileDigest& file : *files) {
        std::string why;
        int fd = open_regular_file(AT_FDCWD, chunks_dir + "/" + file.name, true, &why);
        bool hashed = fd >= 0 && hash_file(fd, &file.size, &file.hash);
        // Read before close, which may change errno. When the opening failed, why already has its
        // reason.
        if (fd >= 0 && !hashed) why = std::strerror(errno);
        if (fd >= 0) close(fd);
        if (!hashed) {
            *failed = file.name + ": " + why;
            return false;
        }
    }
    return true;
}

// Walks two lists sorted by name in step, with one recorded entry in memory at a time. With a and
// c recorded and a, b and c found, a matches, then b comes before c and is named as new. An empty
// text means no difference. The stream must stand at its first chunk file.
std::string first_difference(RecordingStream* recorded, const std::vector<ChunkFileDigest>& found) {
    std::size_t j = 0;
    ChunkFileDigest file;
    while (recorded->chunk_files_left > 0) {
        RecordingRead read = next_chunk_file(recorded, &file);
        if (!read.ok) return "its chunk files cannot be read again: " + read.why;
        if (j < found.size() && found[j].name < file.name) {
            return found[j].name + " was not there when the recording began";
        }
        // The found list is past this name or used up, so the recorded file is not there.
        if (j == found.size() || found[j].name != file.name) return file.name + " is missing";
        if (found[j] != file) return file.name + " is not as it was when the recording began";
        ++j;
    }
    // The recorded entries are used up, so a file still left in found is new.
    return j < found.size() ? found[j].name + " was not there when the recording began" : "";
}

}  // namespace game
