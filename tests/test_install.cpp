// What an install holds: the committed images are the ones make_atlas draws
// now, and the desktop entry starts the game with its worlds in the user's
// data folder.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class InstallTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrel-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// Committed images

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// As RGBA bytes, so that two encodings of the same picture compare equal.
Pixels read_png(const fs::path& path) {
    Pixels pixels;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    SDL_Surface* rgba = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_FreeSurface(loaded);
    if (!rgba) return pixels;
    pixels.width = rgba->w;
    pixels.height = rgba->h;
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch;
        pixels.rgba.insert(pixels.rgba.end(), row, row + rgba->w * 4);
    }
    SDL_FreeSurface(rgba);
    return pixels;
}

int pixels_differing(const Pixels& a, const Pixels& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) count += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
    return count;
}

TEST_F(InstallTest, CommittedImagesAreWhatMakeAtlasDrawsNow) {
    struct Case {
        std::string committed;
        std::string arguments;  // OUT stands for the file drawn
    };
    const Case cases[] = {
        {"assets/tiles.png", "OUT"},
        {"assets/icon-64.png", "--icon OUT 64"},
        {"assets/icon-128.png", "--icon OUT 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.committed);
        fs::path drawn = dir / fs::path(c.committed).filename();
        std::string arguments = c.arguments;
        arguments.replace(arguments.find("OUT"), 3, drawn.string());
        ASSERT_EQ(std::system((std::string(KESTREL_MAKE_ATLAS) + " " + arguments).c_str()), 0);

        Pixels want = read_png(drawn);
        Pixels got = read_png(fs::path(KESTREL_SOURCE_DIR) / c.committed);
        ASSERT_GT(want.width, 0) << SDL_GetError();
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_EQ(pixels_differing(got, want), 0) << "draw it again: make_atlas " << c.arguments;
    }
}

// The desktop entry

// The Exec value of the [Desktop Entry] group, as the file holds it.
std::string exec_value(const fs::path& entry) {
    std::ifstream in(entry);
    bool in_group = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) in_group = line == "[Desktop Entry]";
        if (in_group && line.starts_with("Exec=")) return line.substr(5);
    }
    throw std::runtime_error("no Exec key in " + entry.string());
}

// A string value's escapes undone, as a launcher reads any string first.
std::string unescape_string(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        char next = ++i < value.size() ? value[i] : '\0';
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: throw std::runtime_error(std::string("no such escape in a string: \\") + next);
        }
    }
    return out;
}

// The command line split as a launcher splits it: at spaces outside double
// quotes; inside them \" \` \$ and \\ stand for the character. A character a
// shell gives a meaning to must be quoted, and the entry passes no files
// (no field code but %%).
std::vector<std::string> split_exec(const std::string& line) {
    std::vector<std::string> args;
    std::optional<std::string> arg;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '%') {
            if (i + 1 == line.size() || line[++i] != '%') throw std::runtime_error("a field code in Exec");
        } else if (quoted && c == '\\') {
            if (i + 1 == line.size() || !std::strchr("\"`$\\", line[i + 1])) {
                throw std::runtime_error("a bad \\ in quotes");
            }
            c = line[++i];
        } else if (quoted && c == '"') {
            quoted = false;
            continue;
        } else if (!quoted && c == ' ') {
            if (arg) args.push_back(*arg);
            arg.reset();
            continue;
        } else if (!quoted && c == '"') {
            quoted = true;
            arg = arg.value_or("");
            continue;
        } else if (!quoted && std::strchr("\t\n'\\><~|&;$*?#()`", c)) {
            throw std::runtime_error(std::string("unquoted reserved character ") + c);
        }
        arg = arg.value_or("") + c;
    }
    if (quoted) throw std::runtime_error("a quote left open in Exec");
    if (arg) args.push_back(*arg);
    return args;
}

// The entry's command as a launcher runs it, headless, from the home folder
// (as launchers do), with the built game first on PATH.
pid_t launch(const std::vector<std::string>& args, const fs::path& home, const char* xdg_data_home) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::string path = fs::path(KESTREL_BINARY).parent_path().string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (xdg_data_home) {
        setenv("XDG_DATA_HOME", xdg_data_home, 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    if (chdir(home.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
}

TEST_F(InstallTest, DesktopEntryKeepsTheWorldsInTheDataHome) {
    std::vector<std::string> args = split_exec(unescape_string(exec_value(KESTREL_DESKTOP_ENTRY)));
    ASSERT_FALSE(args.empty());

    // Quotes, a dollar sign and spaces in the folders show that the shell
    // takes each whole, and expands nothing in them a second time.
    struct Case {
        const char* name;
        std::optional<std::string> xdg_data_home;  // relative to the test's folder
        std::string data;                          // where the worlds must land
    };
    const Case cases[] = {
        {"set", "my \"data\" $HOME", "my \"data\" $HOME/kestrel"},
        {"empty", "", "it's home/.local/share/kestrel"},
        {"unset", std::nullopt, "it's home/.local/share/kestrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = dir / c.name;
        fs::path home = root / "it's home";
        fs::create_directories(home);
        std::string xdg = c.xdg_data_home ? (c.xdg_data_home->empty() ? "" : (root / *c.xdg_data_home).string()) : "";

        pid_t pid = launch(args, home, c.xdg_data_home ? xdg.c_str() : nullptr);
        ASSERT_GT(pid, 0);
        bool landed = wait_for_file(root / c.data / "worlds/test_world/chunks/0_0.chunk");
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);

        EXPECT_TRUE(landed) << "no world under " << (root / c.data);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(fs::exists(home / "data")) << "the game littered the home folder";
    }
}

}  // namespace
