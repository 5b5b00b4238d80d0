// kestrel-map --serve as a program of its own, on a port the system picks,
// and requests to it as a browser makes them.
#ifndef KESTREL_TESTS_MAP_SERVER_FIXTURE_H
#define KESTREL_TESTS_MAP_SERVER_FIXTURE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace map_test {

struct MapServer {
    pid_t pid = -1;
    int port = 0;
    int messages = -1;  // its standard error
    std::string first_lines;
};

// Started in the working directory; false when it said no port.
bool start_server(const std::vector<std::string>& args, MapServer* server);
void stop_server(MapServer* server);

struct Reply {
    int status = 0;  // 0: no reply
    std::string etag;
    std::string body;
};

Reply get(const MapServer& server, const std::string& path, const std::string& if_none_match = "");

}  // namespace map_test

#endif
