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

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace png {

// One compressor per thread, used again for every band it takes.
struct Deflater {
    z_stream stream{};
};

void start_deflater(Deflater* deflater);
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
    std::uint32_t adler = 1;
    bool started = false;
};

// 8 bits a channel, RGB or RGBA. False when the file could not be written.
bool write_header(Writer* writer, std::uint32_t width, std::uint32_t height, bool alpha);
// The segments in the order of their bands; the last one ends the file.
bool write_segment(Writer* writer, const Segment& segment, bool last);

}  // namespace png

#endif
