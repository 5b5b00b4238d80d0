// The layer's built-in pixel font: the printable ASCII characters, 10 pixels
// high, drawn in our own hand, each glyph as wide as the same glyph of raylib's
// built-in font, so that text lays out exactly as raylib lays it out.
#ifndef KESTREL_PLATFORM_FONT_H
#define KESTREL_PLATFORM_FONT_H

#include <cstdint>
#include <vector>

namespace platform {

constexpr int FONT_HEIGHT = 10;
constexpr int FONT_FIRST_CHAR = 32;
constexpr int FONT_LAST_CHAR = 126;
constexpr int FONT_GLYPH_COUNT = FONT_LAST_CHAR - FONT_FIRST_CHAR + 1;

// Where a glyph lies in the font image: its first column and its width.
struct GlyphCell {
    int x = 0;
    int width = 0;
};

// Every glyph side by side in one strip FONT_HEIGHT pixels high, a blank
// column between neighbours so that no glyph samples its neighbour.
struct FontImage {
    int width = 0;
    std::vector<std::uint8_t> lit;  // width * FONT_HEIGHT, row by row, 1 where lit
    GlyphCell glyphs[FONT_GLYPH_COUNT];
};

FontImage build_font_image();

// The cell drawn for a character; anything outside the font draws as '?'.
GlyphCell glyph_cell(const FontImage& font, char c);

}  // namespace platform

#endif
