/*
 * Runs an HTTP server on libmicrohttpd's threads while the thread that started it closes
 * connections idle too long. A request reaches on_request first with its head, when its Peer
 * leaves the idle list, and again at its end, when the route fills an HttpAnswer that send_answer
 * queues; on_completed frees the answer and makes the peer idle again. The idle list and the live
 * count are shared by all threads under the lock in Peers, while each stream has a lock of its
 * own. open_listener must have succeeded before serve_http is called.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// From ready for a request to having it whole: the keep-alive of an idle
// connection, and the time a slow client may take over its request.
constexpr auto IDLE_TIME = std::chrono::seconds(2);
// Without progress while an answer leaves.
constexpr unsigned RESPONSE_SECONDS = 10;
// A request's line and headers, and the head of its answer.
constexpr std::size_t CONNECTION_BYTES = 16 * 1024;
// Connections held at most: with a request head of up to CONNECTION_BYTES
// each, 128 MB at worst.
constexpr std::size_t MAX_CONNECTIONS = 8192;
// Open files kept for the server's own: the chunk files and the listing.
constexpr rlim_t OWN_FILES = 256;
// How often connections past their time are looked for.
constexpr auto SWEEP_TIME = std::chrono::milliseconds(100);

bool is_loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // An IPv4 address mapped into IPv6 keeps its four bytes at 12 to 15, so byte 12 is the 127 of
    // ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

bool is_every_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return address->sa_family == AF_INET6 &&
           IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

std::string numeric_host(const sockaddr* address) {
    socklen_t size = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST] = "";
    // NI_NUMERICHOST avoids a name lookup. On failure the host stays the empty string it began as.
    getnameinfo(address, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

// Each connection, by the socket context libmicrohttpd keeps for it.
struct Peer {
    // Borrowed: libmicrohttpd owns the socket and closes it, and here it is only shut down.
    int fd = -1;
    bool idle = false;
    // Set once the peer has been taken off the live count, so that its end is not counted twice
    // and a finished answer does not make it idle again.
    bool closing = false;
    Clock::time_point ready_since{};
    // Its position in the idle list, valid only while idle is true.
    std::list<Peer*>::iterator place;
};

// Every connection of every thread, under one lock: libmicrohttpd tells of
// a connection's end before it closes the socket, so a socket shut down
// here is always still that peer's.
struct Peers {
    // Guards the fields of each Peer as well as the list and the count.
    std::mutex mutex;
    std::size_t max_connections = 0;
    std::size_t live = 0;   // open and not being closed
    std::list<Peer*> idle;  // the longest idle first
};

struct Server {
    const HttpRoute* route = nullptr;
    Peers peers;
};

// Call with the lock held and the peer not in the list. The steady clock is read under the lock,
// so adding at the end keeps the list ordered by ready_since, which lets close_late look only at
// the front.
void set_idle(Peers* peers, Peer* peer) {
    peer->idle = true;
    peer->ready_since = Clock::now();
    peer->place = peers->idle.insert(peers->idle.end(), peer);
}

void set_busy(Peers* peers, Peer* peer) {
    // Does nothing for a peer that is not idle, so callers need not know its state.
    if (!peer->idle) return;
    peers->idle.erase(peer->place);
    peer->idle = false;
}

// libmicrohttpd sees the end and lets the connection go.
void close_idle(Peers* peers, Peer* peer) {
    set_busy(peers, peer);
    peer->closing = true;
    // Counted off now, not when the socket finally closes, so the cap weighs only connections that
    // are staying. The peer itself is deleted later, in on_connection.
    --peers->live;
    shutdown(peer->fd, SHUT_RDWR);
}

[[noreturn]] void close_late(Peers* peers) {
    for (;;) {
        std::this_thread::sleep_for(SWEEP_TIME);
        std::lock_guard lock(peers->mutex);
        Clock::time_point now = Clock::now();
        // Stops at the first peer still within its time, since those behind it became ready no
        // earlier. With a look every 100 ms, a connection goes roughly 2 to 2.1 s after it became
        // ready.
        while (!peers->idle.empty() && now - peers->idle.front()->ready_since > IDLE_TIME) {
            close_idle(peers, peers->idle.front());
        }
    }
}

Peer* peer_of(MHD_Connection* connection) {
    return static_cast<Peer*>(MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

void on_connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
    Peers* peers = &static_cast<Server*>(cls)->peers;
    std::lock_guard lock(peers->mutex);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* peer = static_cast<Peer*>(*context);
        // The peer must leave the idle list before it is deleted, or the list would keep a
        // dangling pointer.
        set_busy(peers, peer);
        if (!peer->closing) --peers->live;
        delete peer;
        return;
    }
    auto* peer = new Peer;
    *context = peer;
    peer->fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    ++peers->live;
    set_idle(peers, peer);
    // The new peer stands last, so it is at the front only when no other is idle; then nothing is
    // closed and the cap is exceeded rather than a busy connection cut. With a cap of 3, two busy
    // and one idle, a fourth makes live 4, the old idle one is closed and live is 3 again.
    if (peers->live > peers->max_connections && peers->idle.front() != peer) {
        close_idle(peers, peers->idle.front());
    }
}

void on_completed(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode) {
    delete static_cast<HttpAnswer*>(*request);
    *request = nullptr;
    Peers* peers = &static_cast<Server*>(cls)->peers;
    std::lock_guard lock(peers->mutex);
    Peer* peer = peer_of(connection);
    // Idle time starts anew when the answer is done, so the length of the answer does not count
    // against the client's next request.
    if (peer != nullptr && !peer->closing) set_idle(peers, peer);
}

void free_body(void* body) {
    delete static_cast<std::string*>(body);
}

void free_shared_body(void* body) {
    delete static_cast<std::shared_ptr<const std::string>*>(body);
}

// What is pending, or the connection set waiting until more is pushed.
ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t room) {
    HttpStream* stream = static_cast<std::shared_ptr<HttpStream>*>(cls)->get();
    std::lock_guard lock(stream->mutex);
    if (stream->pending.empty()) {
        // Set and suspended under the stream's lock, so no push falls between the empty test and
        // the wait: text is either found by the test or arrives after waiting is set and resumes
        // the connection. Returning 0 means nothing yet, not the end.
        stream->waiting = true;
        MHD_suspend_connection(static_cast<MHD_Connection*>(stream->connection));
        return 0;
    }
    // Longer text leaves in parts: 10000 bytes with room for 4096 at a time go as 4096, 4096 and
    // 1808.
    std::size_t size = std::min(room, stream->pending.size());
    std::copy_n(stream->pending.data(), size, buffer);
    stream->pending.erase(0, size);
    return static_cast<ssize_t>(size);
}

void end_stream(void* cls) {
    auto* held = static_cast<std::shared_ptr<HttpStream>*>(cls);
    {
        // Under the lock, push_stream either finishes its resume first or sees ended, and so never
        // resumes a connection that is gone. The guard's block closes before the delete, which may
        // destroy the stream and its mutex with it.
        std::lock_guard lock((*held)->mutex);
        (*held)->ended = true;
        (*held)->connection = nullptr;
    }
    delete held;
}

MHD_Result send_answer(MHD_Connection* connection, HttpAnswer* answer) {
    MHD_Response* response = nullptr;
    if (answer->stream) {
        // Set before the response is queued, because read_stream needs the connection to suspend
        // it.
        answer->stream->connection = connection;
        constexpr std::size_t BLOCK = 4096;
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, BLOCK, read_stream,
                                                     new std::shared_ptr<HttpStream>(answer->stream), end_stream);
    } else if (answer->shared_body) {
        // The shared pointer moves to the heap so that the text outlives this answer;
        // free_shared_body drops the reference when libmicrohttpd is done with the response.
        auto* held = new std::shared_ptr<const std::string>(std::move(answer->shared_body));
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            (*held)->size(), const_cast<char*>((*held)->data()), free_shared_body, held);
    } else if (answer->fixed_body != nullptr) {
        response = MHD_create_response_from_buffer(
            answer->fixed_body->size(), const_cast<char*>(answer->fixed_body->data()), MHD_RESPMEM_PERSISTENT);
    } else {
        auto* body = new std::string(std::move(answer->body));
        response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), free_body, body);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : answer->headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(answer->status), response);
    // Gives up only the reference held here; a queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return result;
}

const char* header_of(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// Called when a request's head is in, and again when its end is: an answer
// queued before then closes the connection, which only a request with a
// body, never read, should.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char*, size_t* upload_size, void** request) {
    auto* server = static_cast<Server*>(cls);
    *upload_size = 0;
    // Null on the first call for a request; afterwards it holds the answer made below, which
    // on_completed frees.
    if (*request != nullptr) {
        auto* answer = static_cast<HttpAnswer*>(*request);
        if (answer->status != 0) return MHD_YES;  // sent already
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
            // A method other than GET and HEAD never reaches the route.
            refuse(answer, 404, "not found");
        } else {
            const char* etag = header_of(connection, "If-None-Match");
            const char* encodings = header_of(connection, "Accept-Encoding");
            (*server->route)({url, etag != nullptr ? etag : "", encodings != nullptr ? encodings : ""}, answer);
        }
        return send_answer(connection, answer);
    }
    {
        // From the head on, the idle limit no longer applies. The lock is given back before any
        // answer is made, so a slow route does not hold up other connections.
        std::lock_guard lock(server->peers.mutex);
        set_busy(&server->peers, peer_of(connection));
    }
    auto* answer = new HttpAnswer;
    // Zero replaces the struct's default of 200 and marks the answer as not sent, so a route must
    // set a status, as respond and refuse do.
    answer->status = 0;  // none yet
    *request = answer;
    const char* length = header_of(connection, "Content-Length");
    // No body is expected, so the answer waits for the second call, which keeps the connection
    // open for further requests.
    if ((length == nullptr || std::strcmp(length, "0") == 0) && !header_of(connection, "Transfer-Encoding")) {
        return MHD_YES;
    }
    refuse(answer, 413, "no request takes a body");
    return send_answer(connection, answer);
}

// The open files left for connections.
std::size_t raise_file_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read again so that the result follows the limit in force, even where raising it failed.
    getrlimit(RLIMIT_NOFILE, &limit);
    // A limit of 1024 leaves 768 for connections; one of 300 is not above 512, so half of it, 150,
    // is left.
    return limit.rlim_cur > 2 * OWN_FILES ? limit.rlim_cur - OWN_FILES : limit.rlim_cur / 2;
}

}  // namespace

void respond(const HttpRequest& req, HttpAnswer* answer, const std::string& content_type, const std::string& etag,
             const char* cache_control) {
    answer->headers = {{"ETag", etag}, {"Cache-Control", cache_control}, {"X-Content-Type-Options", "nosniff"}};
    // Compared as one whole string, so a header listing several tags gets the full 200. A 304
    // keeps the headers set above but has no Content-Type.
    if (req.if_none_match == etag) {
        answer->status = 304;
        answer->body.clear();
        answer->fixed_body = nullptr;
        answer->shared_body.reset();
        return;
    }
    answer->status = 200;
    answer->headers.emplace_back("Content-Type", content_type);
}

// Sets only the plain body, and send_answer prefers the other kinds, so use it on an answer that
// holds no stream, shared or fixed body.
void refuse(HttpAnswer* answer, int status, const std::string& why) {
    answer->status = status;
    answer->headers = {{"Content-Type", "text/plain"}};
    answer->body = why + "\n";
}

bool push_stream(HttpStream* stream, const std::string& text) {
    std::lock_guard lock(stream->mutex);
    if (stream->ended) return false;
    stream->pending += text;
    if (stream->waiting) {
        // Cleared before resuming, so a second push before the connection runs again only adds its
        // text and does not resume twice.
        stream->waiting = false;
        MHD_resume_connection(static_cast<MHD_Connection*>(stream->connection));
    }
    return true;
}

bool open_listener(const std::string& bind, int port, Listener* listener, std::string* error) {
    std::string where = (bind.empty() ? "''" : bind) + " port " + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // An empty address is refused as an unknown name, without a lookup.
    int failure = bind.empty() ? EAI_NONAME : getaddrinfo(bind.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (failure != 0) {
        *error = "cannot listen on " + where + ": " + gai_strerror(failure);
        return false;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restart bind while old connections linger, but never a second
    // server beside a listening one, unlike SO_REUSEPORT.
    bool bound = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0;
    // Saved at once, since the calls before the message is built may change errno.
    int why = errno;
    std::string address = numeric_host(found->ai_addr);
    if (address != bind) where = bind + " (" + address + ") port " + std::to_string(port);
    freeaddrinfo(found);
    if (!bound) {
        *error = "cannot listen on " + where + ": " +
                 (why == EADDRINUSE ? std::string("the port is in use") : std::strerror(why));
        if (fd >= 0) close(fd);
        return false;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    // Asks the socket itself, so a port given as 0 is reported as the one the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    const auto* as_address = reinterpret_cast<const sockaddr*>(&local);
    // Filled in only on success; from here the open socket is the caller's.
    listener->fd = fd;
    listener->address = numeric_host(as_address);
    listener->port = ntohs(local.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&local)->sin_port
                                                      : reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    listener->loopback = is_loopback(as_address);
    listener->every_address = is_every_address(as_address);
    return true;
}

std::string url_host(const Listener& listener) {
    return listener.address.find(':') == std::string::npos ? listener.address : "[" + listener.address + "]";
}

bool serve_http(const Listener& listener, int threads, const HttpRoute& route) {
    // The callbacks keep pointers to this local and to the caller's route. Both stay alive because
    // once the daemon runs, close_late never returns.
    Server server;
    server.route = &route;
    std::size_t room = raise_file_limit();
    // An eighth of the room for connections closed but not yet gone.
    server.peers.max_connections = std::min(MAX_CONNECTIONS, room - room / 8);
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, on_request, &server,
        MHD_OPTION_LISTEN_SOCKET, listener.fd, MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(threads),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(room), MHD_OPTION_CONNECTION_TIMEOUT, RESPONSE_SECONDS,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_BYTES, MHD_OPTION_NOTIFY_CONNECTION, on_connection, &server,
        MHD_OPTION_NOTIFY_COMPLETED, on_completed, &server, MHD_OPTION_END);
    if (daemon == nullptr) return false;
    close_late(&server.peers);
}

}  // namespace tools
