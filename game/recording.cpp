/*
 * Turns recordings into bytes and back, and computes the hashes that tell whether a replay still
 * matches. A recording is a header followed by runs of frames with equal input, with a state hash
 * after every FRAMES_PER_HASH frames and one more at the end. The encode functions and the two
 * readers, parse_header and BodyReader, describe the same layout and must change together.
 * Refusals come back as a RecordingRead with a reason. digest_chunk_files and first_difference
 * compare a world's chunk files with those a header lists; both rely on lists sorted by name.
 */
#include "recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chunk_names.h"
#include "options.h"

namespace game {

namespace {

// Chunks are hashed straight from memory as their files hold them, which
// takes a little-endian machine.
static_assert(std::endian::native == std::endian::little);
// mix_words takes whole words only, so without this chunk_hash would leave the last bytes of the
// tiles out.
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

// Copied rather than read through a cast pointer, since p need not be aligned for a 64-bit read.
std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// In four lanes, word i in lane i % 4, so that the multiplications of
// neighbouring words overlap; the words left over go to the first.
std::uint64_t mix_words(std::uint64_t h, const std::uint8_t* data, std::size_t words) {
    // Different starts keep the lanes apart even when they are fed the same words.
    std::uint64_t lanes[4] = {h, h + 1, h + 2, h + 3};
    std::size_t i = 0;
    // With 10 words this loop takes 0 to 7, and words 8 and 9 then both go into lane 0.
    for (; i + 4 <= words; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) lanes[k] = mix(lanes[k], load_word(data + 8 * (i + k)));
    }
    for (; i < words; ++i) lanes[0] = mix(lanes[0], load_word(data + 8 * i));
    return mix(mix(mix(lanes[0], lanes[1]), lanes[2]), lanes[3]);
}

// The whole words, then the bytes left over as one more word, then the
// length.
std::uint64_t hash_bytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = mix_words(HASH_START, data, size / 8);
    std::uint64_t tail = 0;
    // For 19 bytes, two words are already in and bytes 16 to 18 fill the low end of tail, the rest
    // staying zero. The test also keeps memcpy away from the null pointer an empty vector may
    // give.
    if (size % 8 != 0) std::memcpy(&tail, data + size / 8 * 8, size % 8);
    // The length tells apart inputs that differ only in zero bytes at the end, whose tails would
    // be equal.
    return finish(mix(mix(h, tail), size));
}

// Every field, straight from memory, in the order and bytes of the chunk's
// file.
std::uint64_t chunk_hash(const Chunk& chunk) {
    std::uint64_t h =
        mix(mix(HASH_START, static_cast<std::uint64_t>(chunk.pos.x)), static_cast<std::uint64_t>(chunk.pos.y));
    h = mix_words(h, reinterpret_cast<const std::uint8_t*>(chunk.tiles), sizeof chunk.tiles / 8);
    return finish(mix(h, static_cast<std::uint32_t>(chunk.biome_id)));
}

std::uint16_t keys_of(const FrameInput& input) {
    // The shift binds before the or: held 1 and pressed 2 give 1 | 32 = 33. held has to fit into
    // the low four bits, or it would run into the pressed ones.
    return static_cast<std::uint16_t>(input.held | input.pressed << PRESSED_SHIFT);
}

void put(std::vector<std::uint8_t>* out, std::uint64_t v, int bytes) {
    // Low byte first, whatever the machine: 0x1234 in 2 bytes becomes 34 12. Bits above the given
    // width are dropped, so the caller must know that the value fits.
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>* out, const std::string& text) {
    // One byte of length, so a text may have at most 255 bytes.
    put(out, text.size(), 1);
    out->insert(out->end(), text.begin(), text.end());
}

// Reads little-endian fields, and says when the bytes run out.
struct Reader {
    const std::uint8_t* at;
    const std::uint8_t* end;

    // Compares with what is left instead of moving the pointer, so a huge size read from the file
    // cannot carry it past the end.
    bool has(std::size_t bytes) const { return static_cast<std::size_t>(end - at) >= bytes; }

    // Does not look at the end: callers must have asked has() first. The overload below does both,
    // and leaves the position and *v alone when the bytes run short.
    std::uint64_t take(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(*at++) << (8 * i);
        return v;
    }

    bool take(int bytes, std::uint64_t* v) {
        if (!has(static_cast<std::size_t>(bytes))) return false;
        *v = take(bytes);
        return true;
    }

    bool take_text(std::string* text) {
        std::uint64_t size = 0;
        if (!take(1, &size) || !has(size)) return false;
        text->assign(reinterpret_cast<const char*>(at), size);
        at += size;
        return true;
    }
};

RecordingRead refused(const std::string& why) {
    return RecordingRead{false, why};
}

bool window_side(std::uint64_t side) {
    // Zero is refused too. The side is unsigned, so a negative int turned into one becomes huge
    // and fails the upper bound.
    return side >= 1 && side <= MAX_WINDOW_SIDE;
}

constexpr const char* CUT_HEADER = "the header is cut short";

RecordingRead parse_chunk_files(Reader* in, RecordingHeader* header) {
    std::uint64_t count = 0;
    if (!in->take(4, &count)) return refused(CUT_HEADER);
    // The count is not used to reserve memory, so a false one costs nothing: the loop ends with
    // the first entry that the bytes cannot fill.
    for (std::uint64_t i = 0; i < count; ++i) {
        ChunkFileDigest file;
        if (!in->take_text(&file.name) || !in->take(8, &file.size) || !in->take(8, &file.hash)) {
            return refused(CUT_HEADER);
        }
        Vec2i pos;
        if (!parse_chunk_file_name(file.name, &pos)) return refused("the header names no chunk file: " + file.name);
        // Names must rise strictly, which rules out duplicates as well as disorder.
        // first_difference needs both lists in that order.
        if (!header->chunk_files.empty() && !(header->chunk_files.back().name < file.name)) {
            return refused("the header's chunk files are out of order at " + file.name);
        }
        header->chunk_files.push_back(std::move(file));
    }
    return RecordingRead{true, ""};
}

RecordingRead parse_header(Reader* in, RecordingHeader* header) {
    // Only as much of the magic as the file holds is compared. Three bytes that match its start,
    // or an empty file, count as a header cut short; a wrong byte means that it is no recording.
    std::size_t magic = std::min(RECORDING_MAGIC_SIZE, static_cast<std::size_t>(in->end - in->at));
    if (!std::equal(in->at, in->at + magic, RECORDING_MAGIC))
        return refused("not a recording: no KESTREC at its start");
    if (magic < RECORDING_MAGIC_SIZE) return refused(CUT_HEADER);
    in->at += RECORDING_MAGIC_SIZE;
    std::uint64_t format = 0;
    std::uint64_t generator = 0;
    std::uint64_t seed = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The format is read and judged before the fields after it, so a newer format is reported as
    // such and its fields are not read by this layout.
    if (!in->take(4, &format)) return refused(CUT_HEADER);
    if (format == 0) return refused("format 0 is no format");
    if (format > RECORDING_FORMAT) {
        return refused("format " + std::to_string(format) + " is newer than this build reads (" +
                       std::to_string(RECORDING_FORMAT) + ")");
    }
    if (!in->take(8, &generator) || !in->take_text(&header->world) || !in->take(8, &seed) || !in->take(4, &width) ||
        !in->take(4, &height)) {
        return refused(CUT_HEADER);
    }
    if (!is_world_name(header->world)) return refused("the header's world name is no world's name");
    if (!window_side(width) || !window_side(height)) return refused("the header's window size is no window's");
    // The header's fields are narrowed only here, after the checks above. Casting generator and
    // seed to signed keeps their bits, so a seed of -1 comes back as -1.
    header->format = static_cast<std::uint32_t>(format);
    header->generator = static_cast<std::int64_t>(generator);
    header->seed = static_cast<std::int64_t>(seed);
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    return parse_chunk_files(in, header);
}

// The keys of a record: held bits, then pressed bits; no other bit is a key.
bool take_keys(Reader* in, FrameInput* input) {
    std::uint64_t keys = in->take(2);
    input->held = static_cast<std::uint8_t>(keys & ALL_HELD);
    input->pressed = static_cast<std::uint8_t>((keys >> PRESSED_SHIFT) & ALL_PRESSED);
    // Putting the masked keys together again and comparing shows any bit the masks dropped.
    // Callers must have checked that two bytes are there.
    return keys == keys_of(*input);
}

// The records of the body in turn. A record the bytes end inside is a cut:
// the reading stops there.
struct BodyReader {
    // CUT ends the reading but keeps what came before; DAMAGED makes parse_recording refuse the
    // whole recording.
    enum Step { TAKEN, CUT, DAMAGED };

    Reader in;
    Recording* recording;
    std::uint64_t hashed = 0;  // frames when the last hash was taken
    std::string why;           // when damaged

    Step damaged(const std::string& what) {
        why = "after frame " + std::to_string(recording->frames) + ": " + what;
        return DAMAGED;
    }

    // Due at each multiple of FRAMES_PER_HASH until that hash is read. Since hashed starts at 0,
    // none is due before the first frame.
    bool hash_due() const { return recording->frames % FRAMES_PER_HASH == 0 && hashed != recording->frames; }

    Step add_run(const FrameRun& run) {
        if (hash_due()) return damaged("no hash");
        // A run may reach the next hash but not cross it: 10 frames short of one, a run of 10 is
        // taken and a run of 11 is not. An empty run is refused as well.
        if (run.count == 0 || recording->frames % FRAMES_PER_HASH + run.count > FRAMES_PER_HASH) {
            return damaged("a run of " + std::to_string(run.count) + " frames, past a hash");
        }
        recording->runs.push_back(run);
        recording->frames += run.count;
        return TAKEN;
    }

    Step add_hash(RecordTag tag, std::uint64_t hash) {
        if (tag == HASH_RECORD && !hash_due()) return damaged("a hash where none is due");
        // The end record does not stand in for a due hash. A recording that ends on a multiple of
        // FRAMES_PER_HASH has both, and so two entries in hashes with the same frame.
        if (tag == END_RECORD && hash_due()) return damaged("no hash");
        if (tag == HASH_RECORD) hashed = recording->frames;
        // The file does not store the frame of a hash; it follows from the runs read so far.
        recording->hashes.push_back(StateHash{recording->frames, hash});
        recording->ended = tag == END_RECORD;
        return TAKEN;
    }

    Step next() {
        FrameRun run;
        // The loop in parse_recording has made sure of this one byte. Each case then asks for the
        // rest of its record before taking any of it.
        std::uint8_t tag = static_cast<std::uint8_t>(in.take(1));
        switch (tag) {
            case FRAMES_RECORD:
                // Two bytes of keys and one of count.
                if (!in.has(3)) return CUT;
                if (!take_keys(&in, &run.input)) return damaged("keys that are no keys of the game");
                run.count = in.take(1);
                return add_run(run);
            case RESIZED_RECORD:
                // Two bytes of keys and four for each side of the window.
                if (!in.has(10)) return CUT;
                if (!take_keys(&in, &run.input)) return damaged("keys that are no keys of the game");
                run.input.resized = true;
                run.input.width = static_cast<int>(in.take(4));
                run.input.height = static_cast<int>(in.take(4));
                // A side of 2^31 or more has become a negative int by now; going back to unsigned
                // makes it huge again, so it is refused.
                if (!window_side(static_cast<std::uint64_t>(run.input.width)) ||
                    !window_side(static_cast<std::uint64_t>(run.input.height))) {
                    return damaged("a window size no window has");
                }
                // This record has no count, as it always stands for a single frame.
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

// The whole of a file; never blocks on a FIFO, and takes nothing but a file.
bool read_whole(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *why = std::strerror(errno);
        // The reason was taken from errno before this, because close may change it.
        if (fd >= 0) close(fd);
        return false;
    }
    bytes->clear();
    // A folder can be opened for reading too, so the kind of file has to be checked after opening.
    bool ok = S_ISREG(info.st_mode);
    *why = ok ? "" : "not a file";
    std::uint8_t block[1 << 15];
    // Reads until read returns 0 instead of relying on the size from fstat. A read interrupted by
    // a signal is simply tried again.
    for (ssize_t got; ok && (got = read(fd, block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = std::strerror(errno);
            ok = false;
        } else {
            bytes->insert(bytes->end(), block, block + got);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

// parse_header takes these fields in the same order and widths.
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
    // The count goes into one byte, so a run may have at most 255 frames. A resized run stores
    // none, so its count must be 1 or the frames will not add up when read back.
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
    // Writes the hashes that belong after the given frame; there may be two, a regular one and the
    // end. Hashes must be in order of frame and fall where a run ends: one that does not is never
    // reached, and holds back those after it.
    auto hashes_after = [&](std::uint64_t frames) {
        for (; next < recording.hashes.size() && recording.hashes[next].frame == frames; ++next) {
            // Only the last hash of a recording that ended becomes an end record; without one, the
            // reader leaves ended false.
            bool last = next + 1 == recording.hashes.size();
            encode_hash(last && recording.ended ? END_RECORD : HASH_RECORD, recording.hashes[next].hash, &out);
        }
    };
    std::uint64_t frames = 0;
    // A recording that ended without a single frame has its only hash at frame 0, before any run.
    hashes_after(frames);
    for (const FrameRun& run : recording.runs) {
        encode_run(run, &out);
        frames += run.count;
        hashes_after(frames);
    }
    return out;
}

// Starts from an empty recording, and on a refusal leaves in it whatever was read up to then.
RecordingRead parse_recording(const std::uint8_t* data, std::size_t size, Recording* recording) {
    *recording = Recording{};
    Reader in{data, data + size};
    RecordingRead header = parse_header(&in, &recording->header);
    if (!header.ok) return header;
    // The body gets its own copy of the reader, standing just after the header. From here on only
    // body.in moves, so the check for bytes after the end has to ask that one.
    BodyReader body{in, recording, 0, ""};
    while (body.in.has(1) && !recording->ended) {
        BodyReader::Step step = body.next();
        // Still ok: a recording cut off in its body is usable up to its last whole record. The
        // caller can tell from ended being false.
        if (step == BodyReader::CUT) break;
        if (step == BodyReader::DAMAGED) return refused(body.why);
    }
    if (recording->ended && body.in.has(1)) return refused("bytes after its end");
    return RecordingRead{true, ""};
}

RecordingRead read_recording(const std::string& path, Recording* recording) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!read_whole(path, &bytes, &why)) return refused(why);
    return parse_recording(bytes.data(), bytes.size(), recording);
}

std::uint64_t state_hash(const Player* player, const World* world) {
    // The exact bits of the position count, so even 0.0 and -0.0 give different hashes. The move
    // timer, the camera and the tree count are left out.
    std::uint64_t h = mix(HASH_START, std::bit_cast<std::uint32_t>(player->pos.x));
    h = mix(h, std::bit_cast<std::uint32_t>(player->pos.y));
    h = mix(h, static_cast<std::uint64_t>(player->mode));
    Vec2i centre = world_pos_to_chunk_pos(get_player_grid_position(player));
    std::uint64_t chunks = 0;
    for (const auto& [pos, chunk] : world->chunks) {
        // Chunks outside the window around the player do not count, so it makes no difference
        // whether any of them are still cached.
        bool kept =
            std::abs(pos.x - centre.x) <= CHUNK_WINDOW_REACH && std::abs(pos.y - centre.y) <= CHUNK_WINDOW_REACH;
        // A sum comes out the same in whatever order the chunks are visited. Each chunk's hash
        // includes its position, so two chunks that trade contents still change it.
        if (kept) chunks += chunk_hash(chunk);
    }
    return finish(mix(h, chunks));
}

bool digest_chunk_files(const std::string& chunks_dir, std::vector<ChunkFileDigest>* files, std::string* failed) {
    files->clear();
    DIR* dir = opendir(chunks_dir.c_str());
    // A world without a chunks folder has no chunk files, which is an empty list and not a
    // failure.
    if (!dir && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (!dir) {
        *failed = chunks_dir + ": " + std::strerror(errno);
        return false;
    }
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        Vec2i pos;
        // Entries that are not named like chunk files are passed over. Size and hash are filled in
        // below, once the names are sorted.
        if (parse_chunk_file_name(entry->d_name, &pos)) files->push_back(ChunkFileDigest{entry->d_name});
    }
    closedir(dir);
    // readdir promises no order, while the header and first_difference need the names rising.
    std::sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::uint8_t> bytes;
    for (ChunkFileDigest& file : *files) {
        std::string why;
        if (!read_whole(chunks_dir + "/" + file.name, &bytes, &why)) {
            *failed = file.name + ": " + why;
            return false;
        }
        file.size = bytes.size();
        file.hash = hash_bytes(bytes.data(), bytes.size());
    }
    return true;
}

std::string first_difference(const std::vector<ChunkFileDigest>& recorded, const std::vector<ChunkFileDigest>& found) {
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks both sorted lists side by side. With a and c recorded and a, b and c found, the a's
    // match, then b comes before c and is reported as new.
    while (i < recorded.size() || j < found.size()) {
        // The ends are tested before the names, so neither list is read past its last entry.
        if (j == found.size() || (i < recorded.size() && recorded[i].name < found[j].name)) {
            return recorded[i].name + " is missing";
        }
        if (i == recorded.size() || found[j].name < recorded[i].name) {
            return found[j].name + " was not there when the recording began";
        }
        // The names are equal here, so what differs is the size or the hash.
        if (recorded[i] != found[j]) return recorded[i].name + " is not as it was when the recording began";
        ++i;
        ++j;
    }
    return "";
}

}  // namespace game
