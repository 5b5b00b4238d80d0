#include "png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace png {

namespace {

// The least room given to deflate for its output; beyond it a band's
// output doubles as it needs, so a band holds little more than its bytes.
constexpr std::size_t OUTPUT_STEP = 1 << 16;
constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The zlib stream header: deflate with a 32 KB window, the class of the
// level (0 fastest to 3 smallest), and the check bits that make it a
// multiple of 31.
std::array<std::uint8_t, 2> zlib_header(int level) {
    constexpr std::uint8_t METHOD = 0x78;
    int level_class = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    int flags = level_class << 6;
    flags += 31 - (METHOD * 256 + flags) % 31;
    return {METHOD, static_cast<std::uint8_t>(flags)};
}

void put_be32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Runs deflate until it has taken all the input and, for a flush, put out
// everything; the output grows as it needs.
void run_deflate(Deflater* deflater, Segment* segment, const std::uint8_t* data, std::size_t size, int flush) {
    z_stream& z = deflater->stream;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
        if (segment->bytes.size() < segment->size + OUTPUT_STEP) {
            segment->bytes.resize(std::max(2 * segment->size, segment->size + OUTPUT_STEP));
        }
        z.next_out = segment->bytes.data() + segment->size;
        z.avail_out = static_cast<uInt>(segment->bytes.size() - segment->size);
        int result = deflate(&z, flush);
        segment->size = segment->bytes.size() - z.avail_out;
        bool done = flush == Z_FINISH ? result == Z_STREAM_END : z.avail_out != 0;
        if (done) break;
    }
}

// zlib takes a null buffer as a request for the initial value, so empty
// pieces are passed over rather than handed to it.
uLong add_crc(uLong crc, const std::uint8_t* data, std::size_t size) {
    return size == 0 ? crc : crc32(crc, data, static_cast<uInt>(size));
}

bool write_bytes(Writer* writer, const void* data, std::size_t size) {
    writer->written += size;
    return size == 0 || std::fwrite(data, 1, size, writer->file) == size;
}

bool write_chunk(Writer* writer, const char* type, const std::uint8_t* data, std::uint32_t size) {
    std::uint8_t head[8];
    put_be32(head, size);
    std::memcpy(head + 4, type, 4);
    std::uint8_t crc[4];
    put_be32(crc, static_cast<std::uint32_t>(add_crc(crc32(0, head + 4, 4), data, size)));
    return write_bytes(writer, head, 8) && write_bytes(writer, data, size) && write_bytes(writer, crc, 4);
}

}  // namespace

void start_deflater(Deflater* deflater, int level) {
    deflater->level = level;
    // Raw deflate (negative window bits): the zlib header and the Adler-32
    // trailer are written once for the whole image, not per band.
    deflateInit2(&deflater->stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

void set_level(Deflater* deflater, int level) {
    if (level == deflater->level) return;
    deflateParams(&deflater->stream, level, Z_DEFAULT_STRATEGY);
    deflater->level = level;
}

void end_deflater(Deflater* deflater) {
    deflateEnd(&deflater->stream);
}

void begin_segment(Deflater* deflater, Segment* segment) {
    deflateReset(&deflater->stream);
    segment->size = 0;
    segment->adler = 1;  // of nothing
    segment->rows_size = 0;
}

void add_rows(Deflater* deflater, Segment* segment, const std::uint8_t* rows, std::size_t size) {
    segment->adler = static_cast<std::uint32_t>(adler32(segment->adler, rows, static_cast<uInt>(size)));
    segment->rows_size += size;
    run_deflate(deflater, segment, rows, size, Z_NO_FLUSH);
}

void end_segment(Deflater* deflater, Segment* segment, bool last) {
    run_deflate(deflater, segment, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
    segment->crc = static_cast<std::uint32_t>(add_crc(0, segment->bytes.data(), segment->size));
}

namespace {

std::uint32_t packed(game::Color c) {
    return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

void sort_palette(Palette* palette) {
    std::sort(palette->begin(), palette->end(), [](game::Color a, game::Color b) { return packed(a) < packed(b); });
}

}  // namespace

bool write_header(Writer* writer, std::uint32_t width, std::uint32_t height, PixelFormat format,
                  const Palette& palette) {
    constexpr std::uint8_t COLOUR_TYPES[] = {2, 6, 3};
    std::uint8_t header[13];
    put_be32(header, width);
    put_be32(header + 4, height);
    header[8] = 8;  // bits a channel, or an index
    header[9] = COLOUR_TYPES[format];
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering, a filter byte a row
    header[12] = 0;  // not interlaced
    bool ok = write_bytes(writer, SIGNATURE, sizeof SIGNATURE) && write_chunk(writer, "IHDR", header, sizeof header);
    if (!ok || format != INDEXED) return ok;
    std::vector<std::uint8_t> colours;
    std::vector<std::uint8_t> alphas;
    std::size_t translucent = 0;  // entries up to the last one below 255
    for (const game::Color& c : palette) {
        colours.insert(colours.end(), {c.r, c.g, c.b});
        alphas.push_back(c.a);
        if (c.a != 255) translucent = alphas.size();
    }
    ok = write_chunk(writer, "PLTE", colours.data(), static_cast<std::uint32_t>(colours.size()));
    if (!ok || translucent == 0) return ok;
    return write_chunk(writer, "tRNS", alphas.data(), static_cast<std::uint32_t>(translucent));
}

// One IDAT per band: the zlib header before the first, the Adler-32 of all
// the rows after the last. A band's crc is joined to the chunk's own. The
// widest band holds 134 MB of rows, so even stored it fits an IDAT's 2 GB.
bool write_segment(Writer* writer, const Segment& segment, bool last) {
    std::uint32_t size = static_cast<std::uint32_t>(segment.size);
    std::array<std::uint8_t, 2> header = zlib_header(writer->level);
    const std::uint8_t* before = writer->started ? nullptr : header.data();
    std::uint32_t before_size = writer->started ? 0 : static_cast<std::uint32_t>(header.size());
    writer->started = true;
    writer->adler = static_cast<std::uint32_t>(
        adler32_combine(writer->adler, segment.adler, static_cast<z_off_t>(segment.rows_size)));
    std::uint8_t after[4];
    put_be32(after, writer->adler);
    std::uint32_t after_size = last ? 4 : 0;

    std::uint8_t head[8];
    put_be32(head, before_size + size + after_size);
    constexpr std::uint8_t IDAT[4] = {'I', 'D', 'A', 'T'};
    std::memcpy(head + 4, IDAT, sizeof IDAT);
    uLong crc = add_crc(crc32(0, head + 4, 4), before, before_size);
    crc = crc32_combine(crc, segment.crc, static_cast<z_off_t>(size));
    crc = add_crc(crc, after, after_size);
    std::uint8_t tail[4];
    put_be32(tail, static_cast<std::uint32_t>(crc));
    bool written = write_bytes(writer, head, 8) && write_bytes(writer, before, before_size) &&
                   write_bytes(writer, segment.bytes.data(), size) && write_bytes(writer, after, after_size) &&
                   write_bytes(writer, tail, 4);
    if (!written || !last) return written;
    return write_chunk(writer, "IEND", nullptr, 0) && std::fflush(writer->file) == 0;
}

namespace {

game::Color with_alpha(game::Color c, bool alpha) {
    return alpha ? c : game::Color{c.r, c.g, c.b, 255};
}

std::size_t slot_of(const ColourTable& table, std::uint32_t key) {
    std::size_t slot = (key * 0x9E3779B1u) >> 22;
    while (table.entries[slot] >= 0 && table.keys[slot] != key) slot = (slot + 1) % ColourTable::SLOTS;
    return slot;
}

}  // namespace

void clear_table(ColourTable* table) {
    table->entries.fill(-1);
    table->count = 0;
}

bool add_colour(ColourTable* table, game::Color colour) {
    std::size_t slot = slot_of(*table, packed(colour));
    if (table->entries[slot] >= 0) return true;
    if (table->count == MAX_PALETTE) return false;
    table->keys[slot] = packed(colour);
    table->entries[slot] = static_cast<std::int16_t>(table->count++);
    return true;
}

Palette sorted_palette(ColourTable* table) {
    Palette palette;
    for (std::size_t slot = 0; slot < ColourTable::SLOTS; ++slot) {
        if (table->entries[slot] < 0) continue;
        std::uint32_t k = table->keys[slot];
        palette.push_back(game::Color{static_cast<unsigned char>(k >> 24), static_cast<unsigned char>(k >> 16),
                                      static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)});
    }
    sort_palette(&palette);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        table->entries[slot_of(*table, packed(palette[i]))] = static_cast<std::int16_t>(i);
    }
    return palette;
}

int colour_index(const ColourTable& table, game::Color colour) {
    return table.entries[slot_of(table, packed(colour))];
}

ImageCompressor::~ImageCompressor() {
    for (libdeflate_compressor* level : levels) libdeflate_free_compressor(level);
}

namespace {

void append_be32(std::string* out, std::uint32_t v) {
    std::uint8_t bytes[4];
    put_be32(bytes, v);
    out->append(reinterpret_cast<const char*>(bytes), 4);
}

// A chunk whose data already sits at the end of out, after room left for
// its length and type.
void close_chunk(std::string* out, std::size_t start, const char* type) {
    std::size_t size = out->size() - start - 8;
    auto* head = reinterpret_cast<std::uint8_t*>(out->data() + start);
    put_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    append_be32(out, static_cast<std::uint32_t>(add_crc(0, head + 4, size + 4)));
}

std::size_t open_chunk(std::string* out) {
    std::size_t start = out->size();
    out->append(8, '\0');
    return start;
}

bool same_colour(const game::Color& a, const game::Color& b) {
    std::uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

libdeflate_compressor* compressor_of(ImageCompressor* compressor, int level) {
    libdeflate_compressor*& c = compressor->levels[static_cast<std::size_t>(level)];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    if (c == nullptr) throw std::bad_alloc();
    return c;
}

// The file of an image whose rows, each a filter byte and its pixels, are
// made already.
std::string image_file(ImageCompressor* compressor, int level, const std::vector<std::uint8_t>& rows, int width,
                       int height, PixelFormat format, const Palette& palette) {
    std::string image;
    image.append(reinterpret_cast<const char*>(SIGNATURE), sizeof SIGNATURE);
    std::size_t chunk = open_chunk(&image);
    append_be32(&image, static_cast<std::uint32_t>(width));
    append_be32(&image, static_cast<std::uint32_t>(height));
    constexpr char COLOUR_TYPES[] = {2, 6, 3};
    image += {8, COLOUR_TYPES[format], 0, 0, 0};
    close_chunk(&image, chunk, "IHDR");
    if (format == INDEXED) {
        chunk = open_chunk(&image);
        std::size_t translucent = 0;
        for (std::size_t n = 0; n < palette.size(); ++n) {
            image +=
                {static_cast<char>(palette[n].r), static_cast<char>(palette[n].g), static_cast<char>(palette[n].b)};
            if (palette[n].a != 255) translucent = n + 1;
        }
        close_chunk(&image, chunk, "PLTE");
        if (translucent > 0) {
            chunk = open_chunk(&image);
            for (std::size_t n = 0; n < translucent; ++n) image += static_cast<char>(palette[n].a);
            close_chunk(&image, chunk, "tRNS");
        }
    }
    libdeflate_compressor* c = compressor_of(compressor, level);
    std::vector<std::uint8_t> deflated(libdeflate_zlib_compress_bound(c, rows.size()));
    deflated.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), deflated.data(), deflated.size()));
    // Only what the image needs: tiles are kept by the thousand, and the
    // bound is many times the size of most.
    image.reserve(image.size() + 8 + deflated.size() + 4 + 12);
    chunk = open_chunk(&image);
    image.append(reinterpret_cast<const char*>(deflated.data()), deflated.size());
    close_chunk(&image, chunk, "IDAT");
    close_chunk(&image, open_chunk(&image), "IEND");
    return image;
}

}  // namespace

std::string encode_image(ImageCompressor* compressor, int level, const game::Color* pixels, int width, int height,
                         bool alpha) {
    auto colours = std::make_unique<ColourTable>();
    clear_table(colours.get());
    std::size_t count = static_cast<std::size_t>(width) * height;
    // A pixel the same as the one before it is neither added nor looked up
    // again: most of a tile is runs of a colour.
    bool indexed = true;
    for (std::size_t i = 0; i < count && indexed; ++i) {
        if (i > 0 && same_colour(pixels[i], pixels[i - 1])) continue;
        indexed = add_colour(colours.get(), with_alpha(pixels[i], alpha));
    }
    Palette palette = indexed ? sorted_palette(colours.get()) : Palette{};
    PixelFormat format = indexed ? INDEXED : alpha ? RGBA : RGB;
    std::size_t bytes_per_pixel = indexed ? 1 : alpha ? 4 : 3;
    std::size_t row_size = 1 + width * bytes_per_pixel;
    std::vector<std::uint8_t> rows(row_size * height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = rows.data() + y * row_size;
        *out++ = 0;  // no filter
        const game::Color* from = pixels + static_cast<std::size_t>(y) * width;
        if (indexed) {
            std::uint8_t index = 0;
            for (int x = 0; x < width; ++x) {
                if (x == 0 || !same_colour(from[x], from[x - 1])) {
                    index = static_cast<std::uint8_t>(colour_index(*colours, with_alpha(from[x], alpha)));
                }
                *out++ = index;
            }
        } else {
            for (int x = 0; x < width; ++x, out += bytes_per_pixel) std::memcpy(out, &from[x], bytes_per_pixel);
        }
    }
    return image_file(compressor, level, rows, width, height, format, palette);
}

std::string encode_kinds_image(ImageCompressor* compressor, int level, const std::vector<game::Color>& colours,
                               const std::uint16_t* kinds, int width, int height, bool alpha) {
    auto table = std::make_unique<ColourTable>();
    clear_table(table.get());
    bool indexed = true;
    for (std::size_t k = 0; k < colours.size() && indexed; ++k)
        indexed = add_colour(table.get(), with_alpha(colours[k], alpha));
    std::size_t count = static_cast<std::size_t>(width) * height;
    if (!indexed) {
        std::vector<game::Color> pixels(count);
        std::transform(kinds, kinds + count, pixels.begin(), [&](std::uint16_t kind) { return colours[kind]; });
        return encode_image(compressor, level, pixels.data(), width, height, alpha);
    }
    Palette palette = sorted_palette(table.get());
    std::vector<std::uint8_t> index_of_kind(colours.size());
    for (std::size_t k = 0; k < colours.size(); ++k)
        index_of_kind[k] = static_cast<std::uint8_t>(colour_index(*table, with_alpha(colours[k], alpha)));
    std::size_t row_size = 1 + static_cast<std::size_t>(width);
    std::vector<std::uint8_t> rows(row_size * height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = rows.data() + y * row_size;
        *out++ = 0;  // no filter
        const std::uint16_t* from = kinds + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) out[x] = index_of_kind[from[x]];
    }
    return image_file(compressor, level, rows, width, height, INDEXED, palette);
}

}  // namespace png
