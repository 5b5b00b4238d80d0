/*
 * Runs the map server as a child process and talks to it over loopback: single requests, one
 * request with very many ranges, and a flood of connections. start_server learns the port from the
 * child's standard error, and the requests need that port. The flood runs one epoll loop on its
 * own thread and shares its counters and stop flag with the caller as atomics. That thread works
 * through a pointer to the Flood, which must therefore stay in place until stop_flood has joined
 * it.
 */
#include "map_server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string_view>

namespace map_test {

// The caller's args follow the fixed ones. When the pipe closes before a port is named, as when
// the child exits early, this returns false but leaves pid and messages set, so stop_server is
// still needed to reap the child and close the pipe.
bool start_server(const std::vector<std::string>& args, MapServer* server, int open_files) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    std::vector<std::string> all = {KESTREL_MAP, "--serve", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    // Text still buffered here would be copied into the child by the fork.
    std::fflush(stdout);
    std::fflush(stderr);
    server->pid = fork();
    if (server->pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        // Set in the child alone, as both soft and hard limit. Status 125 tells of a limit that
        // could not be set, 127 of a failed exec.
        rlimit limit{static_cast<rlim_t>(open_files), static_cast<rlim_t>(open_files)};
        if (open_files > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end too, read would never report the end of the pipe after
    // the child's death.
    close(pipe_fds[1]);
    server->messages = pipe_fds[0];
    // Its lines up to the one that names the port.
    std::regex serving(".*serving the map of .* at http://[^/]*:([0-9]+)/\n");
    char c;
    std::string line;
    // One byte at a time, so that nothing after the port's line is taken from the pipe.
    while (read(server->messages, &c, 1) == 1) {
        line += c;
        if (c != '\n') continue;
        server->first_lines += line;
        std::smatch m;
        if (std::regex_match(line, m, serving)) {
            server->port = std::stoi(m[1]);
            return true;
        }
        line.clear();
    }
    return false;
}

int stop_server(MapServer* server) {
    int status = 0;
    // kill with pid -1 would signal every process the user may signal. A server not started, or
    // already stopped, skips this and yields 0.
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, &status, 0);
    }
    if (server->messages >= 0) close(server->messages);
    *server = MapServer{};
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Reply get(const MapServer& server, const std::string& path, const std::string& if_none_match) {
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!if_none_match.empty()) headers.emplace("If-None-Match", if_none_match);
    Reply reply;
    httplib::Result result = client.Get(path.c_str(), headers);
    // With no reply within the time limits, or no connection, status keeps its 0.
    if (!result) return reply;
    reply.status = result->status;
    reply.etag = result->get_header_value("ETag");
    reply.body = result->body;
    return reply;
}

std::int64_t range_bomb(int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string ranges = "0-";
    // The first "0-" and 2,599 more make the 2,600 ranges.
    for (int n = 1; n < 2600; ++n) ranges += ",0-";
    std::string request =
        "GET /leaflet/leaflet.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nRange: bytes=" + ranges +
        "\r\n\r\n";
    timeval wait{10, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Stays -1 when connecting or sending fails; a connection closed without an answer gives 0.
    std::int64_t bytes = -1;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        bytes = 0;
        // Counts headers as well as body. It ends when the server closes, as "Connection: close"
        // asks, or after 10 seconds of silence.
        for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, 0)) > 0;) bytes += n;
    }
    close(sock);
    return bytes;
}

std::int64_t peak_rss_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line gives kB: "VmHWM:  2048 kB" becomes 2,097,152. stoll skips the leading blanks
        // and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

void raise_file_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raising the soft limit as far as the hard one needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

using Clock = std::chrono::steady_clock;

struct FloodClient {
    int sock = -1;
    bool slow = false;
    Clock::time_point next_send{};
};

// Without waiting for the handshake, so that a full backlog stalls nothing.
void open_client(Flood* flood, int epoll_fd, FloodClient* client) {
    client->sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(flood->port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Normally returns at once with EINPROGRESS. A refusal shows up later as an epoll event, and
    // the failing recv then has the client reopened.
    connect(client->sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = client;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client->sock, &event);
    client->next_send = Clock::now() + flood->every;
}

void reopen_client(Flood* flood, int epoll_fd, FloodClient* client) {
    // Closing also takes the socket out of the epoll set, so open_client can add the new one for
    // the same client.
    close(client->sock);
    ++flood->reopened;
    open_client(flood, epoll_fd, client);
}

void run_flood(Flood* flood) {
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    // Sized once and never grown, because epoll holds pointers to the elements.
    std::vector<FloodClient> clients(static_cast<std::size_t>(flood->idle + flood->slow));
    for (std::size_t n = 0; n < clients.size(); ++n) {
        // With idle 100 and slow 20, clients 0 to 99 stay silent and 100 to 119 send.
        clients[n].slow = n >= static_cast<std::size_t>(flood->idle);
        open_client(flood, epoll_fd, &clients[n]);
    }
    const std::string request = "GET " + flood->slow_path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::vector<epoll_event> events(256);
    char scratch[65536];
    while (!flood->stop) {
        // The 10 ms limit lets the loop look at the stop flag and at due requests even when no
        // socket has news.
        int n = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 10);
        for (int e = 0; e < n; ++e) {
            auto* client = static_cast<FloodClient*>(events[static_cast<std::size_t>(e)].data.ptr);
            ssize_t got = recv(client->sock, scratch, sizeof scratch, 0);
            // Only a read that begins with a status line counts, so the later pieces of a long
            // answer are dropped uncounted.
            if (got > 0 && std::string_view(scratch, static_cast<std::size_t>(got)).rfind("HTTP/1.1 ", 0) == 0) {
                ++flood->answers;
            }
            // 0 is the server's close; EAGAIN only means that nothing is there to read yet.
            if (got == 0 || (got < 0 && errno != EAGAIN)) reopen_client(flood, epoll_fd, client);
        }
        Clock::time_point now = Clock::now();
        for (FloodClient& client : clients) {
            if (!client.slow || now < client.next_send) continue;
            // Counted from now, not from the missed time, so a late loop sends no burst to catch
            // up.
            client.next_send = now + flood->every;
            // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would
            // end the tests. EAGAIN, as from a full send buffer, just skips this turn.
            if (send(client.sock, request.data(), request.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                reopen_client(flood, epoll_fd, &client);
            }
        }
    }
    for (FloodClient& client : clients) close(client.sock);
    close(epoll_fd);
}

}  // namespace

void start_flood(Flood* flood) {
    flood->thread = std::thread(run_flood, flood);
}

void stop_flood(Flood* flood) {
    flood->stop = true;
    // Not joinable when the flood was never started or is already stopped, so a second call does
    // nothing more.
    if (flood->thread.joinable()) flood->thread.join();
}

}  // namespace map_test
