// The frame drawn so far as an image, and images written as PNG files.
#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "internal.h"

// Read before the present, so the image is the frame the window then shows.
// Opaque, as raylib's: what the window shows has no transparency.
Image LoadImageFromScreen(void) {
    Image image{nullptr, 0, 0, 0, 0};
    if (!platform::core.ready) return image;
    platform::flush_batch();
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(platform::core.renderer, &width, &height) != 0) return image;
    auto* pixels = static_cast<Uint8*>(SDL_malloc(static_cast<std::size_t>(width) * height * 4));
    if (!pixels) return image;
    if (SDL_RenderReadPixels(platform::core.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels, width * 4) != 0) {
        SDL_free(pixels);
        return image;
    }
    for (std::size_t i = 3; i < static_cast<std::size_t>(width) * height * 4; i += 4) pixels[i] = 255;
    return Image{pixels, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

// The layer writes PNG alone, the one format the game saves.
bool ExportImage(Image image, const char* file_name) {
    std::size_t length = file_name ? std::strlen(file_name) : 0;
    bool png = length >= 4 && SDL_strcasecmp(file_name + length - 4, ".png") == 0;
    if (!png || !image.data || image.format != PIXELFORMAT_UNCOMPRESSED_R8G8B8A8) return false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.data, image.width, image.height, 32,
                                                              image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    bool saved = IMG_SavePNG(surface, file_name) == 0;
    SDL_FreeSurface(surface);
    return saved;
}

void UnloadImage(Image image) {
    SDL_free(image.data);
}
