// Kestrel's own implementation of the small part of the raylib 5.0 API that the
// game uses, built on SDL2. Names, records, values and behaviour follow raylib,
// so the game builds unchanged against a real raylib (KESTREL_SYSTEM_RAYLIB).
// Two things the game never does are left out: Camera2D's rotation is not
// honoured, and a source rectangle of negative size (raylib's mirroring)
// draws nothing.
#ifndef KESTREL_PLATFORM_RAYLIB_H
#define KESTREL_PLATFORM_RAYLIB_H

#define RAYLIB_VERSION_MAJOR 5
#define RAYLIB_VERSION_MINOR 0
#define RAYLIB_VERSION_PATCH 0
#define RAYLIB_VERSION "5.0"

struct Vector2 {
    float x;
    float y;
};

struct Color {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char a;
};

struct Rectangle {
    float x;
    float y;
    float width;
    float height;
};

struct Texture2D {
    unsigned int id;
    int width;
    int height;
    int mipmaps;
    int format;
};

struct Camera2D {
    Vector2 offset;
    Vector2 target;
    float rotation;
    float zoom;
};

// clang-format off
#define BLACK  Color{0, 0, 0, 255}
#define RED    Color{230, 41, 55, 255}
#define YELLOW Color{253, 249, 0, 255}
#define LIME   Color{0, 158, 47, 255}
#define ORANGE Color{255, 161, 0, 255}
#define WHITE  Color{255, 255, 255, 255}
// clang-format on

enum ConfigFlags {
    FLAG_VSYNC_HINT = 0x00000040,
};

enum KeyboardKey {
    KEY_ONE = 49,
    KEY_TWO = 50,
    KEY_THREE = 51,
    KEY_A = 65,
    KEY_D = 68,
    KEY_S = 83,
    KEY_W = 87,
    KEY_ESCAPE = 256,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
};

void InitWindow(int width, int height, const char* title);
bool IsWindowReady(void);
bool WindowShouldClose(void);
bool IsWindowResized(void);
int GetScreenWidth(void);
int GetScreenHeight(void);
void SetConfigFlags(unsigned int flags);

void SetTargetFPS(int fps);
float GetFrameTime(void);

bool IsKeyDown(int key);
bool IsKeyPressed(int key);

void BeginDrawing(void);
void EndDrawing(void);
void ClearBackground(Color color);
void BeginMode2D(Camera2D camera);
void EndMode2D(void);

Texture2D LoadTexture(const char* file_name);
void UnloadTexture(Texture2D texture);
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint);

void DrawText(const char* text, int x, int y, int font_size, Color color);
void DrawFPS(int x, int y);

#endif
