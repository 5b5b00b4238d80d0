// Screenshots: the frame as drawn, at the window's own size, saved as
// kestrel-YYYYMMDD-HHMMSS.png in the pictures folder, with -2, -3 and on
// before .png when that name is taken. A file there is never replaced.
#ifndef KESTREL_GAME_SCREENSHOT_H
#define KESTREL_GAME_SCREENSHOT_H

#include <ctime>
#include <string>

namespace game {

// Names tried for the screenshots of one second.
inline constexpr int MAX_SCREENSHOTS_A_SECOND = 1000;

// $XDG_PICTURES_DIR/kestrel, else ~/Pictures/kestrel.
std::string screenshot_folder();
// The name for the n-th screenshot (from 1) taken in the second of now.
std::string screenshot_name(std::time_t now, int n);
// The frame drawn so far, taken before it is presented, so that the file
// holds what the window then shows. The path saved to, or "" when nothing
// could be saved, with errno.
std::string save_screenshot(const std::string& folder, std::time_t now);

}  // namespace game

#endif
