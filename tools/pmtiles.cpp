/*
 * Writes and reads PMTiles archives of PNG tiles: a header, a root directory, metadata, leaf
 * directories and the tile data, in that order. To write one, add_pmtile puts contents in a
 * separate data file and collects entries in memory; finish_pmtiles then writes all that precedes
 * the data and copies the data behind it. To read one, open_pmtiles gathers the entries of root
 * and leaves into one list, which read_pmtile searches. Tiles must be added in rising order of id,
 * because directories store differences between ids and the search needs them sorted.
 */
#include "pmtiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "game/store/chunk_io.h"
#include "game/store/files.h"
#include "map_world.h"

namespace tools {

namespace {

// The header and the root directory lie within the first 16 KB, which a
// reader fetches first.
constexpr std::size_t FIRST_FETCH = 16384;
// Where directories() starts; it doubles this until the root is small enough.
constexpr std::size_t FIRST_LEAF_ENTRIES = 4096;
// These codes are fixed by the PMTiles format and stand in the files written, so they cannot be
// renumbered.
constexpr std::uint8_t COMPRESSION_NONE = 1;
constexpr std::uint8_t COMPRESSION_GZIP = 2;
constexpr std::uint8_t TILE_TYPE_PNG = 2;
// A directory read back may unpack to no more than this: far beyond the
// leaves of the largest map, and a bound on what a damaged file can cost.
constexpr std::size_t MOST_DIRECTORY = std::size_t{256} << 20;

// Seven bits to a byte, lowest first, the top bit set while more follow: 300 becomes AC 02, and 0
// takes one byte.
void put_varint(std::string* out, std::uint64_t v) {
    while (v >= 0x80) {
        *out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *out += static_cast<char>(v);
}

void put_le(std::string* out, std::uint64_t v, int bytes) {
    for (int n = 0; n < bytes; ++n) *out += static_cast<char>(v >> (8 * n) & 0xFF);
}

std::uint64_t get_le64(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int n = 7; n >= 0; --n) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(n)]);
    return v;
}

// With no name, time or system in its header, so the same bytes make the
// same file.
std::string gzipped(const std::string& bytes) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip wrapper instead of its own.
    constexpr int GZIP_WINDOW = 15 + 16;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    // Room for the worst case, so that a single deflate call can finish the stream.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// False for anything but one whole gzip stream of at most MOST_DIRECTORY.
bool gunzipped(const std::string& bytes, std::string* out) {
    z_stream z{};
    constexpr int GZIP_WINDOW = 15 + 16;
    if (inflateInit2(&z, GZIP_WINDOW) != Z_OK) throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    out->clear();
    int status = Z_OK;
    while (status == Z_OK && out->size() < MOST_DIRECTORY) {
        std::size_t had = out->size();
        // The room grows from 4096 bytes by doubling, up to MOST_DIRECTORY, so a small directory
        // costs little memory.
        out->resize(std::min(MOST_DIRECTORY, std::max<std::size_t>(4096, had * 2)));
        z.next_out = reinterpret_cast<Bytef*>(out->data() + had);
        z.avail_out = static_cast<uInt>(out->size() - had);
        status = inflate(&z, Z_FINISH);
        // With no room left, Z_BUF_ERROR only asks for a larger buffer. With room to spare it
        // means the input broke off, and the error stands.
        if (status == Z_BUF_ERROR && z.avail_out == 0) status = Z_OK;
    }
    out->resize(z.total_out);
    inflateEnd(&z);
    // Input left over means that something follows the stream, which is refused too.
    return status == Z_STREAM_END && z.avail_in == 0;
}

// Packs entries [from, to) column by column: the count, then all ids, run lengths, lengths and
// offsets. Ids are differences starting from 0 in each directory, so a leaf can be read without
// the ones before it.
std::string directory(const std::vector<PmEntry>& entries, std::size_t from, std::size_t to) {
    std::string out;
    put_varint(&out, to - from);
    std::uint64_t last_id = 0;
    for (std::size_t n = from; n < to; ++n) {
        put_varint(&out, entries[n].id - last_id);
        last_id = entries[n].id;
    }
    for (std::size_t n = from; n < to; ++n) put_varint(&out, entries[n].run_length);
    for (std::size_t n = from; n < to; ++n) put_varint(&out, entries[n].length);
    for (std::size_t n = from; n < to; ++n) {
        // 0 stands for "right behind the entry before", so real offsets are stored one higher.
        // Lengths 100 and 50 at offsets 0 and 100 are stored as 1 and 0.
        bool follows = n > from && entries[n].offset == entries[n - 1].offset + entries[n - 1].length;
        put_varint(&out, follows ? 0 : entries[n].offset + 1);
    }
    return gzipped(out);
}

// The root, and the leaves it points at when all the entries would not fit
// in the first fetch: leaves of as few entries as keep the root small enough.
void directories(const std::vector<PmEntry>& entries, std::string* root, std::string* leaves) {
    *root = directory(entries, 0, entries.size());
    leaves->clear();
    // 100000 entries make 25 leaves at first, then 13 if the root is still too large. Fewer leaves
    // mean fewer pointers, so the root shrinks with each round.
    for (std::size_t per_leaf = FIRST_LEAF_ENTRIES; PMTILES_HEADER_SIZE + root->size() > FIRST_FETCH; per_leaf *= 2) {
        std::vector<PmEntry> pointers;
        leaves->clear();
        for (std::size_t from = 0; from < entries.size(); from += per_leaf) {
            std::string leaf = directory(entries, from, std::min(entries.size(), from + per_leaf));
            // A run length of 0 marks a pointer to a leaf; its offset counts from the start of the
            // leaves, not of the file.
            pointers.push_back({entries[from].id, leaves->size(), static_cast<std::uint32_t>(leaf.size()), 0});
            *leaves += leaf;
        }
        *root = directory(pointers, 0, pointers.size());
    }
}

// A directory's entries as directory() wrote them; false for a damaged one.
bool parse_directory(const std::string& bytes, std::vector<PmEntry>* entries) {
    std::size_t at = 0;
    auto varint = [&](std::uint64_t* v) {
        *v = 0;
        // At most ten bytes, enough for 64 bits; a longer number, or one cut off by the end,
        // fails.
        for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
            auto byte = static_cast<unsigned char>(bytes[at++]);
            *v |= std::uint64_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) return true;
        }
        return false;
    };
    std::uint64_t count = 0;
    // Each entry takes at least four bytes.
    if (!varint(&count) || count > (bytes.size() - at) / 4) return false;
    // The check above ties count to the bytes at hand, so a damaged count cannot demand a huge
    // vector.
    std::vector<PmEntry> read(static_cast<std::size_t>(count));
    std::uint64_t id = 0, v = 0;
    for (PmEntry& e : read) {
        if (!varint(&v)) return false;
        e.id = id += v;
    }
    for (PmEntry& e : read) {
        if (!varint(&v) || v > UINT32_MAX) return false;
        e.run_length = static_cast<std::uint32_t>(v);
    }
    for (PmEntry& e : read) {
        if (!varint(&v) || v > UINT32_MAX) return false;
        e.length = static_cast<std::uint32_t>(v);
    }
    for (std::size_t n = 0; n < read.size(); ++n) {
        // The first entry has none before it to follow, so 0 is damage there.
        if (!varint(&v) || (v == 0 && n == 0)) return false;
        read[n].offset = v == 0 ? read[n - 1].offset + read[n - 1].length : v - 1;
    }
    // Added only once the whole directory has parsed, and behind what is there, so that several
    // leaves can share one list.
    entries->insert(entries->end(), read.begin(), read.end());
    return true;
}

// pread leaves the file position alone. add_pmtile depends on that, since it reads old contents
// between writes that go to the end. A file that ends too early gives false.
bool read_at(int fd, std::uint64_t offset, std::uint64_t size, std::string* bytes) {
    bytes->resize(static_cast<std::size_t>(size));
    for (std::size_t done = 0; done < bytes->size();) {
        ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Turns a position within a square of side s so that the next finer step of the Hilbert curve can
// be computed as if every quarter lay the same way. Quarters with ry 1 need no turn.
void rotate(std::uint64_t s, std::uint64_t* x, std::uint64_t* y, std::uint64_t rx, std::uint64_t ry) {
    if (ry != 0) return;
    if (rx != 0) {
        *x = s - 1 - *x;
        *y = s - 1 - *y;
    }
    std::swap(*x, *y);
}

}  // namespace

// Numbers tiles zoom by zoom, along a Hilbert curve within each; x and y must be below 2^z. For z
// 2, x 3, y 0: 5 tiles lie above, the first step adds 4 * 3 and the second 1 * 3, giving 20, the
// last id of that zoom.
std::uint64_t pmtiles_tile_id(int z, std::uint64_t x, std::uint64_t y) {
    // The tiles of every zoom above: (4^z - 1) / 3.
    std::uint64_t id = ((std::uint64_t{1} << (2 * z)) - 1) / 3;
    std::uint64_t n = std::uint64_t{1} << z;
    for (std::uint64_t s = n / 2; s > 0; s /= 2) {
        std::uint64_t rx = (x & s) != 0;
        std::uint64_t ry = (y & s) != 0;
        // Counts the tiles of the quarters passed before this one. The curve visits (rx, ry) as
        // 0,0 then 0,1 then 1,1 then 1,0.
        id += s * s * ((3 * rx) ^ ry);
        rotate(n, &x, &y, rx, ry);
    }
    return id;
}

bool add_pmtile(PmWriter* w, std::uint64_t id, const std::string& bytes) {
    // A content met before is found by its hash and compared with what was
    // placed, so only the hashes are held.
    std::vector<std::uint64_t>& same_hash = w->placed[hash_word(hash_bytes(bytes.data(), bytes.size()), bytes.size())];
    // Stays at the end of the data unless an equal content turns up below, so it also tells
    // whether to write.
    std::uint64_t offset = w->data_size;
    std::string placed;
    for (std::uint64_t at : same_hash) {
        if (!read_at(w->data_fd, at, bytes.size(), &placed)) return false;
        // Different contents can share a hash, so only equal bytes count as a match.
        if (placed != bytes) continue;
        offset = at;
        break;
    }
    if (offset == w->data_size) {
        if (!game::write_whole(w->data_fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
            return false;
        }
        same_hash.push_back(offset);
        w->data_size += bytes.size();
        ++w->contents;
    }
    // The three counts differ: equal tiles at ids 5, 6 and 9 make a tile_count of 3, two entries
    // and one content.
    ++w->tile_count;
    PmEntry* last = w->entries.empty() ? nullptr : &w->entries.back();
    // The same content at the very next id lengthens the run: an entry at id 7 with run length 3
    // covers 7 to 9, and id 10 makes it 4.
    if (last && last->offset == offset && last->id + last->run_length == id) {
        ++last->run_length;
    } else {
        w->entries.push_back({id, offset, static_cast<std::uint32_t>(bytes.size()), 1});
    }
    return true;
}

bool finish_pmtiles(const PmWriter& w, PmZooms zooms, const std::string& metadata_json, int out_fd) {
    // Metadata and directories are packed before anything is written, because the header needs
    // their sizes.
    std::string metadata = gzipped(metadata_json);
    std::string root, leaves;
    directories(w.entries, &root, &leaves);

    std::uint64_t root_offset = PMTILES_HEADER_SIZE;
    std::uint64_t metadata_offset = root_offset + root.size();
    std::uint64_t leaves_offset = metadata_offset + metadata.size();
    std::uint64_t data_offset = leaves_offset + leaves.size();
    std::string out = "PMTiles";
    out += static_cast<char>(3);
    // Eleven numbers of eight bytes from byte 8 on. open_pmtiles finds them by position: root at
    // 8, leaves at 40, data at 56, each followed by its size.
    for (std::uint64_t v : {root_offset, std::uint64_t{root.size()}, metadata_offset, std::uint64_t{metadata.size()},
                            leaves_offset, std::uint64_t{leaves.size()}, data_offset, w.data_size, w.tile_count,
                            std::uint64_t{w.entries.size()}, w.contents}) {
        put_le(&out, v, 8);
    }
    // Holds only when add_pmtile was called in rising order of id.
    out += static_cast<char>(1);                 // clustered: tile data in the order of the ids
    out += static_cast<char>(COMPRESSION_GZIP);  // of the directories and the metadata
    out += static_cast<char>(COMPRESSION_NONE);  // of the tiles, PNGs already
    out += static_cast<char>(TILE_TYPE_PNG);
    out += static_cast<char>(zooms.min_zoom);
    out += static_cast<char>(zooms.max_zoom);
    // The map is no part of the Earth: the whole of it, centred on 0, 0.
    constexpr std::int64_t LON = 1800000000;
    // Both are degrees times ten million; 85.0511287 is where the square Web Mercator map ends.
    constexpr std::int64_t LAT = 850511287;
    // The low four bytes of a negative value are its 32-bit two's complement form, which is what
    // the header holds.
    for (std::int64_t v : {-LON, -LAT, LON, LAT}) put_le(&out, static_cast<std::uint64_t>(v), 4);
    out += static_cast<char>(zooms.min_zoom);
    put_le(&out, 0, 4);
    put_le(&out, 0, 4);
    // The header comes to 8 + 88 + 6 + 16 + 1 + 8 = 127 bytes. PMTILES_HEADER_SIZE must equal
    // that, as the offsets above are counted from it.
    out += root + metadata + leaves;
    if (!game::write_whole(out_fd, reinterpret_cast<const std::uint8_t*>(out.data()), out.size())) return false;
    // The tile data copied by the kernel, never through memory here.
    loff_t from = 0;
    while (static_cast<std::uint64_t>(from) < w.data_size) {
        // May copy less than asked, hence the loop. It advances from itself and writes at out_fd's
        // own position, right behind the leaves.
        ssize_t n = copy_file_range(w.data_fd, &from, out_fd, nullptr,
                                    static_cast<std::size_t>(w.data_size - static_cast<std::uint64_t>(from)), 0);
        if (n < 0 && errno == EINTR) continue;
        // The data file ended before data_size. A return of 0 sets no errno, so one is supplied.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
    }
    return true;
}

// Expects a reader that holds nothing yet, since entries are appended to it. On failure it is
// closed and reset.
bool open_pmtiles(int dir_fd, const std::string& name, PmReader* r) {
    std::string why;
    r->fd = game::open_regular_file(dir_fd, name, false, &why);
    struct stat info {};
    std::string root, leaves, unpacked;
    bool ok = r->fd >= 0 && fstat(r->fd, &info) == 0 && read_at(r->fd, 0, PMTILES_HEADER_SIZE, &r->header) &&
              r->header.compare(0, 8, std::string("PMTiles\x03", 8)) == 0 &&
              static_cast<std::uint8_t>(r->header[97]) == COMPRESSION_GZIP;
    auto section = [&](std::size_t field, std::string* bytes) {
        std::uint64_t offset = get_le64(r->header, field), size = get_le64(r->header, field + 8);
        auto file_size = static_cast<std::uint64_t>(info.st_size);
        // Compared by subtraction, because offset + size from a damaged header could wrap round
        // and pass.
        return offset <= file_size && size <= file_size - offset && size <= MOST_DIRECTORY &&
               read_at(r->fd, offset, size, bytes);
    };
    std::vector<PmEntry> pointers;
    ok = ok && section(8, &root) && gunzipped(root, &unpacked) && parse_directory(unpacked, &pointers);
    ok = ok && section(40, &leaves);
    for (const PmEntry& e : pointers) {
        if (!ok) break;
        // A small archive has its tiles in the root itself; otherwise the root's entries point at
        // leaves. Only this one level of leaves is followed.
        if (e.run_length > 0) {
            r->entries.push_back(e);
            continue;
        }
        ok = e.offset <= leaves.size() && e.length <= leaves.size() - e.offset &&
             gunzipped(leaves.substr(static_cast<std::size_t>(e.offset), e.length), &unpacked) &&
             parse_directory(unpacked, &r->entries);
    }
    if (ok) {
        r->data_offset = get_le64(r->header, 56);
        r->data_size = get_le64(r->header, 64);
        auto file_size = static_cast<std::uint64_t>(info.st_size);
        // read_pmtile's binary search needs sorted entries, so a file without them is refused
        // here. Where single tiles lie is checked only when they are read.
        ok = r->data_offset <= file_size && r->data_size <= file_size - r->data_offset &&
             std::is_sorted(r->entries.begin(), r->entries.end(),
                            [](const PmEntry& a, const PmEntry& b) { return a.id < b.id; });
    }
    if (!ok) close_pmtiles(r);
    return ok;
}

void close_pmtiles(PmReader* r) {
    // Drops the header and entries along with the descriptor, so that the reader can be opened
    // anew.
    if (r->fd >= 0) close(r->fd);
    *r = PmReader{};
}

bool read_pmtile(const PmReader& r, std::uint64_t id, std::string* bytes) {
    // Finds the first entry beyond id; the one before it is the only one whose run can cover id.
    // With a run of 3 from id 5 and the next entry at 12, id 7 is found and id 9 is not.
    auto after = std::upper_bound(r.entries.begin(), r.entries.end(), id,
                                  [](std::uint64_t v, const PmEntry& e) { return v < e.id; });
    if (after == r.entries.begin()) return false;
    const PmEntry& e = *(after - 1);
    // A pointer's run length of 0 fails the first test, so it is never served as a tile.
    if (id - e.id >= e.run_length || e.offset > r.data_size || e.length > r.data_size - e.offset) return false;
    return read_at(r.fd, r.data_offset + e.offset, e.length, bytes);
}

}  // namespace tools
