/*
 * Saves the drawn frame as a PNG by first claiming a free name on disk, then having raylib write
 * the image over the empty file.
 */
#include "game/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "raylib.h"

namespace game {

std::string screenshot_folder() {
    const char* pictures = std::getenv("XDG_PICTURES_DIR");
    // An empty or relative value is passed over in favour of HOME.
    if (pictures && pictures[0] == '/') return std::string(pictures) + "/kestrel";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Pictures/kestrel";
}

std::string screenshot_name(std::time_t now, int n) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = std::string("kestrel-") + stamp;
    // The first name has no number; n = 2 gives "-2".
    if (n > 1) name.append(1, '-').append(std::to_string(n));
    return name.append(".png");
}

// The name is taken by making the file, which fails where one is already:
// two screenshots never share one, nor does one replace a file.
std::string save_screenshot(const std::string& folder, std::time_t now) {
    // A failure here shows up as the open below failing, with its errno.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int n = 1; n <= MAX_SCREENSHOTS_A_SECOND; ++n) {
        std::string path = folder + "/" + screenshot_name(now, n);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name is worth another number; other errors end the search.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return "";
        close(fd);
        Image frame = LoadImageFromScreen();
        bool saved = ExportImage(frame, path.c_str());
        UnloadImage(frame);
        if (saved) return path;
        // unlink may change errno, so the earlier value is kept for the caller.
        int error = errno;
        unlink(path.c_str());
        errno = error;
        return "";
    }
    errno = EEXIST;
    return "";
}

}  // namespace game
