// PLACEHOLDER: to be replaced by the SDL2 implementation.
#include "raylib.h"
#include "raylib_test.h"

void InitWindow(int, int, const char*) {}
bool IsWindowReady(void) { return true; }
bool WindowShouldClose(void) { return true; }
bool IsWindowResized(void) { return false; }
int GetScreenWidth(void) { return 1280; }
int GetScreenHeight(void) { return 720; }
void SetConfigFlags(unsigned int) {}
void SetTargetFPS(int) {}
float GetFrameTime(void) { return 0.0f; }
bool IsKeyDown(int) { return false; }
bool IsKeyPressed(int) { return false; }
void BeginDrawing(void) {}
void EndDrawing(void) {}
void ClearBackground(Color) {}
void BeginMode2D(Camera2D) {}
void EndMode2D(void) {}
Texture2D LoadTexture(const char*) { return Texture2D{}; }
void UnloadTexture(Texture2D) {}
void DrawTextureRec(Texture2D, Rectangle, Vector2, Color) {}
void DrawText(const char*, int, int, int, Color) {}
void DrawFPS(int, int) {}
