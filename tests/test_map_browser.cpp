// The browser map in a real browser: Debian's Chromium, headless, opens the
// page from the live server and from a static export at a view centred on
// negative coordinates, and its screenshot is the tiles laid side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "map_fixture.h"
#include "map_server_fixture.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;
using namespace world_test;
using namespace map_test;

namespace {

constexpr const char* CHROMIUM = "/usr/bin/chromium";
constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
// The view: zoom -2, centred on tile (-300.5, -200.25).
constexpr const char* VIEW = "#-2/-300.5/-200.25";
constexpr int ZOOM = -2;
constexpr double CENTRE_X = -300.5;
constexpr double CENTRE_Y = -200.25;
// Rows clear of the page's controls: the zoom buttons and the title above,
// the scale and the pointer's box below.
constexpr int FIRST_ROW = 80;
constexpr int END_ROW = HEIGHT - 40;
// Colour management may move a level or two; a wrong tile moves far more.
constexpr int TOLERANCE = 2;
// Pixels the view may sit from its place, see expect_same_picture.
constexpr int SHIFT = 2;

class MapBrowser : public MapTest {
protected:
    void SetUp() override {
        if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (Debian's package chromium)";
        MapTest::SetUp();
        save_played_chunk();
        ASSERT_TRUE(start_server({}, &server)) << server.first_lines;
        fs::create_directories(ARTEFACT_DIR);
    }

    void TearDown() override {
        stop_server(&server);
        MapTest::TearDown();
    }

    // Chromium's picture of the page at the address, kept for people to see.
    Picture screenshot(const std::string& url, const std::string& name) {
        std::string shot = std::string(ARTEFACT_DIR) + "/" + name;
        fs::remove(shot);
        tools_test::ToolRun run = chromium(url, name, "--screenshot=" + shot);
        EXPECT_EQ(run.status, 0) << run.err;
        return load_png(shot);
    }

    // The page's document once its scripts have run.
    std::string dom(const std::string& url, const std::string& name) {
        tools_test::ToolRun run = chromium(url, name, "--dump-dom");
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    tools_test::ToolRun chromium(const std::string& url, const std::string& name, const std::string& what) {
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + dir + "/chromium-" + name,
                                         "--hide-scrollbars",
                                         "--force-device-scale-factor=1",
                                         "--window-size=" + std::to_string(WIDTH) + "," + std::to_string(HEIGHT),
                                         "--virtual-time-budget=5000",
                                         what,
                                         url};
        // Its sandbox refuses to run as root; users are not.
        if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
        return tools_test::run_tool(CHROMIUM, args);
    }

    // What the view must show: the server's tiles, each at its place, with
    // the view's centre in the middle of the window as Leaflet rounds it.
    Picture composite() {
        double scale = 16 * std::ldexp(1.0, ZOOM);
        auto origin_x = static_cast<std::int64_t>(std::round(CENTRE_X * scale - WIDTH / 2.0));
        auto origin_y = static_cast<std::int64_t>(std::round(CENTRE_Y * scale - HEIGHT / 2.0));
        Picture view;
        view.width = WIDTH;
        view.height = HEIGHT;
        std::map<std::pair<std::int64_t, std::int64_t>, Picture> tiles;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                std::int64_t mx = origin_x + x;
                std::int64_t my = origin_y + y;
                std::int64_t i = mx >= 0 ? mx / 256 : -((255 - mx) / 256);
                std::int64_t j = my >= 0 ? my / 256 : -((255 - my) / 256);
                auto [at, added] = tiles.try_emplace({i, j});
                if (added) {
                    Reply reply = get(server, "/tiles/" + std::to_string(ZOOM) + "/" + std::to_string(i) + "/" +
                                                  std::to_string(j) + ".png");
                    EXPECT_EQ(reply.status, 200);
                    at->second = decode_png(reply.body);
                }
                view.pixels.push_back(at->second.at(static_cast<int>(mx - i * 256), static_cast<int>(my - j * 256)));
            }
        }
        return view;
    }

    MapServer server;
};

// Pixels of the map area further from the composite than the tolerance,
// with the composite moved by (dx, dy).
int wrong_pixels(const Picture& shot, const Picture& expected, int dx, int dy, bool report) {
    int wrong = 0;
    for (int y = FIRST_ROW; y < END_ROW; ++y) {
        for (int x = SHIFT; x < WIDTH - SHIFT; ++x) {
            std::uint32_t a = shot.at(x, y);
            std::uint32_t b = expected.at(x + dx, y + dy);
            for (int shift = 8; shift < 32; shift += 8) {
                int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
                if (std::abs(d) <= TOLERANCE) continue;
                if (report && wrong < 3) {
                    ADD_FAILURE() << "(" << x << ", " << y << "): browser " << std::hex << a << ", tiles " << b;
                }
                ++wrong;
                break;
            }
        }
    }
    return wrong;
}

// Headless Chromium lays the page out at a smaller height first and grows it
// for the screenshot, and Leaflet rounds the centre's move to whole pixels;
// so the view may sit a pixel or two from where the address puts it. The
// picture must match exactly at the best of those places.
void expect_same_picture(const Picture& shot, const Picture& expected) {
    ASSERT_EQ(shot.width, WIDTH);
    ASSERT_EQ(shot.height, HEIGHT);
    int best = -1;
    int best_dx = 0;
    int best_dy = 0;
    for (int dy = -SHIFT; dy <= SHIFT; ++dy) {
        for (int dx = -SHIFT; dx <= SHIFT; ++dx) {
            int wrong = wrong_pixels(shot, expected, dx, dy, false);
            if (best < 0 || wrong < best) std::tie(best, best_dx, best_dy) = std::tuple(wrong, dx, dy);
        }
    }
    EXPECT_EQ(wrong_pixels(shot, expected, best_dx, best_dy, true), 0)
        << "moved by (" << best_dx << ", " << best_dy << ")";
}

}  // namespace

namespace {

// The server holds 256 pages on the feed at most: the sockets of as many,
// each with its answer begun. Headless Chromium's virtual time stands still
// while any answer is still coming, so a page on the open feed would never
// finish in it: the live page is shown here as it is while the feed is cut.
std::vector<int> hold_every_feed(int port) {
    std::vector<int> feeds;
    for (int n = 0; n < 256; ++n) {
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
        send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        char first[64];
        EXPECT_GT(recv(sock, first, sizeof first, 0), 0);
        feeds.push_back(sock);
    }
    return feeds;
}

}  // namespace

TEST_F(MapBrowser, LivePageShowsTheTiles) {
    std::vector<int> feeds = hold_every_feed(server.port);
    Picture shot = screenshot("http://127.0.0.1:" + std::to_string(server.port) + "/" + VIEW, "live.png");
    Picture expected = composite();
    save_png(expected, std::string(ARTEFACT_DIR) + "/expected.png");
    expect_same_picture(shot, expected);
    for (int sock : feeds) close(sock);
}

TEST_F(MapBrowser, ExportedPageOpensFromFiles) {
    tools_test::ToolRun run =
        tools_test::run_tool(KESTREL_MAP, {"--tiles", "export", "--from", "-13,-9", "--to", "-7,-4"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture shot = screenshot("file://" + dir + "/export/index.html" + VIEW, "export.png");
    expect_same_picture(shot, composite());
}

// The one-file map: its page and archive as two files on a plain static
// server that honours ranges, as an object store does; the page reads its
// tiles by range requests.
TEST_F(MapBrowser, ArchivePageReadsByRanges) {
    fs::create_directories("site");
    tools_test::ToolRun run =
        tools_test::run_tool(KESTREL_MAP, {"--pmtiles", "site/map.pmtiles", "--from", "-13,-9", "--to", "-7,-4"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string command = "exec python3 " + std::string(KESTREL_SOURCE_DIR) + "/tests/range_server.py site";
    FILE* served = popen(command.c_str(), "r");
    ASSERT_NE(served, nullptr);
    int port = 0;
    pid_t pid = -1;
    ASSERT_EQ(std::fscanf(served, "%d %d", &port, &pid), 2);
    Picture shot = screenshot("http://127.0.0.1:" + std::to_string(port) + "/map.html" + VIEW, "archive.png");
    kill(pid, SIGTERM);
    pclose(served);
    expect_same_picture(shot, composite());
    std::ifstream ranges("ranges.txt");
    int count = 0;
    ranges >> count;
    EXPECT_GT(count, 1) << "the page read its tiles other than by ranges";
}

// With its feed refused, the live page polls, as it does whenever the feed
// is cut (the feed itself is tested at the HTTP level).
TEST_F(MapBrowser, LivePagePollsWhenTheFeedIsRefused) {
    std::vector<int> feeds = hold_every_feed(server.port);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/" + VIEW;
    EXPECT_NE(dom(url, "polling").find("data-updates=\"polling\""), std::string::npos);
    for (int sock : feeds) close(sock);
}
