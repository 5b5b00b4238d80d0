// PNG files written band by band, each band compressed on its own thread.
//
// A PNG holds its rows as one zlib stream, but a deflate stream may be cut
// into pieces that know nothing of each other. So each band of rows becomes
// a segment of raw deflate blocks of its own, closed by a sync flush: an empty
// stored block that ends it on a byte boundary, where the next band's blocks
// can follow directly. Only the last band ends with a final block. The
// stream's Adler-32 is put together from the bands' own, so no thread ever
// needs the whole image.
#ifndef KESTREL_TOOLS_PNG_H
#define KESTREL_TOOLS_PNG_H

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/values.h"

namespace png {

// Level 1 is the fastest that still finds matches; a big map's long runs of
// one colour compress well at it.
inline constexpr int FAST = 1;

// One compressor per thread, used again for every band it takes.
struct Deflater {
    z_stream stream{};
    int level = FAST;
};

void start_deflater(Deflater* deflater, int level = FAST);
// Between segments or images only.
void set_level(Deflater* deflater, int level);
void end_deflater(Deflater* deflater);

// A band's deflate blocks and the checksums of what went into them.
struct Segment {
    std::vector<std::uint8_t> bytes;  // room to grow into past size
    std::size_t size = 0;
    std::uint32_t crc = 0;    // of bytes
    std::uint32_t adler = 1;  // of the rows
    std::uint64_t rows_size = 0;
};

// Rows are given whole: each a filter byte, then the row's pixels.
void begin_segment(Deflater* deflater, Segment* segment);
void add_rows(Deflater* deflater, Segment* segment, const std::uint8_t* rows, std::size_t size);
void end_segment(Deflater* deflater, Segment* segment, bool last);

struct Writer {
    std::FILE* file = nullptr;
    int level = FAST;  // of the segments, which the zlib header names
    std::uint32_t adler = 1;
    bool started = false;
    std::uint64_t written = 0;  // bytes
};

// 8 bits a channel, or a byte a pixel indexing a palette of at most 256
// colours. Indices are zlib's to compress a few times faster than RGB, and
// the files come out smaller.
enum PixelFormat { RGB, RGBA, INDEXED };

inline constexpr std::size_t MAX_PALETTE = 256;

// Sorted by r, g, b, then a, so the same colours always make the same file.
using Palette = std::vector<game::Color>;

// Colours and their indices by open addressing, for finding a pixel's index
// in a few nanoseconds.
struct ColourTable {
    static constexpr std::size_t SLOTS = 1024;
    std::array<std::uint32_t, SLOTS> keys{};
    std::array<std::int16_t, SLOTS> entries{};  // an index, or -1 for a free slot
    std::size_t count = 0;
};

void clear_table(ColourTable* table);
// Adds the colour with the next index unless it is there; false when it is
// new and the table already holds MAX_PALETTE colours.
bool add_colour(ColourTable* table, game::Color colour);
// The table's indices made those of the sorted palette of its colours.
Palette sorted_palette(ColourTable* table);
// -1 when the colour is not in the table.
int colour_index(const ColourTable& table, game::Color colour);

// False when the file could not be written. The palette only for INDEXED;
// its alphas go in only where one is below 255.
bool write_header(Writer* writer, std::uint32_t width, std::uint32_t height, PixelFormat format,
                  const Palette& palette = {});
// The segments in the order of their bands; the last one ends the file.
bool write_segment(Writer* writer, const Segment& segment, bool last);

// Whole images, compressed in one go with libdeflate, several times faster
// than zlib at the same size; one a thread. A compressor is made for each
// level on first use.
struct ImageCompressor {
    std::array<libdeflate_compressor*, 13> levels{};

    ImageCompressor() = default;
    ImageCompressor(const ImageCompressor&) = delete;
    ImageCompressor& operator=(const ImageCompressor&) = delete;
    ~ImageCompressor();
};

// A whole image at once, pixels row by row: indexed when it has at most 256
// colours, else RGB, or RGBA when alpha is asked for. Level 1 (fastest) to 12
// (smallest).
std::string encode_image(ImageCompressor* compressor, int level, const game::Color* pixels, int width, int height,
                         bool alpha);
// The same file for pixels that each name one of a few colours by its index,
// every colour named by some pixel: the colours are indexed once, not a
// pixel at a time.
std::string encode_kinds_image(ImageCompressor* compressor, int level, const std::vector<game::Color>& colours,
                               const std::uint16_t* kinds, int width, int height, bool alpha);

}  // namespace png

#endif
