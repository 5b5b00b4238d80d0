// kestrel-map --serve as a program of its own, on a port the system picks,
// and requests to it as a browser makes them.
#ifndef KESTREL_TESTS_MAP_SERVER_FIXTURE_H
#define KESTREL_TESTS_MAP_SERVER_FIXTURE_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace map_test {

struct MapServer {
    pid_t pid = -1;
    int port = 0;
    int messages = -1;  // its standard error
    std::string first_lines;
};

// Started in the working directory, with at most open_files descriptors
// when that is not 0; false when it said no port.
bool start_server(const std::vector<std::string>& args, MapServer* server, int open_files = 0);
// Ended, unless it ended itself; its exit status, or -1 for a signal.
int stop_server(MapServer* server);

struct Reply {
    int status = 0;  // 0: no reply
    std::string etag;
    std::string body;
};

Reply get(const MapServer& server, const std::string& path, const std::string& if_none_match = "");

// One request for Leaflet's script in 2,600 ranges of the whole file, its
// answer read and dropped; the bytes of the answer, or -1 with none.
std::int64_t range_bomb(int port);

// Its peak resident memory, from /proc; 0 when gone.
std::int64_t peak_rss_bytes(pid_t pid);

// The open-file limit raised to its hard limit, for a flood's sockets.
void raise_file_limit();

// Hostile clients on loopback, held from a thread of their own until
// stopped: idle ones that never send a byte, and slow ones that send a valid
// request every so often on a kept-alive connection. Each is opened again as
// soon as the server closes it.
struct Flood {
    int port = 0;
    int idle = 0;
    int slow = 0;
    std::chrono::milliseconds every{1900};
    std::string slow_path = "/";
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> reopened{0};
    std::atomic<std::int64_t> answers{0};
    std::thread thread;
};

void start_flood(Flood* flood);
void stop_flood(Flood* flood);

}  // namespace map_test

#endif
