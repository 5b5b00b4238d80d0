/*
 * Runs the map server as a child process and talks to it over HTTP. start_server() learns the port
 * from the child's standard error, get() makes one request to that port, and stop_server() ends
 * the child and releases the pipe. After a failed start the child and pipe may still be held, so
 * stop_server() is needed then too.
 */
#include "map_server_fixture.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace map_test {

bool start_server(const std::vector<std::string>& args, MapServer* server) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    std::vector<std::string> all = {KESTREL_MAP, "--serve", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    std::fflush(stdout);
    std::fflush(stderr);
    server->pid = fork();
    if (server->pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end left open, the read below would never see end of file if the
    // child died.
    close(pipe_fds[1]);
    server->messages = pipe_fds[0];
    // Its lines up to the one that names the port.
    std::regex serving(".*serving the map of .* at http://[^/]*:([0-9]+)/\n");
    char c;
    std::string line;
    // Reading single bytes takes nothing past the line with the port, so later messages stay in
    // the pipe for the test.
    while (read(server->messages, &c, 1) == 1) {
        line += c;
        if (c != '\n') continue;
        server->first_lines += line;
        std::smatch m;
        // A matching line that ends in ":8123/" gives port 8123.
        if (std::regex_match(line, m, serving)) {
            server->port = std::stoi(m[1]);
            return true;
        }
        line.clear();
    }
    return false;
}

void stop_server(MapServer* server) {
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, nullptr, 0);
    }
    if (server->messages >= 0) close(server->messages);
    *server = MapServer{};
}

Reply get(const MapServer& server, const std::string& path, const std::string& if_none_match) {
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!if_none_match.empty()) headers.emplace("If-None-Match", if_none_match);
    Reply reply;
    httplib::Result result = client.Get(path.c_str(), headers);
    // Without a response, the default status of 0 is returned.
    if (!result) return reply;
    reply.status = result->status;
    reply.etag = result->get_header_value("ETag");
    reply.body = result->body;
    return reply;
}

}  // namespace map_test
