// The HTTP side of kestrel-map --serve: a listening socket named plainly,
// libmicrohttpd on a pool of threads, each with its own epoll loop, and the
// two kinds of answer every route gives: a version named by its ETag, and a
// plain refusal.
//
// Hostile clients are held by a few rules: an idle connection holds no
// thread, only its socket and a little memory; a connection must send a
// whole request within 2 s of being ready for one (opened, or its last
// answer sent), or it is closed; at the connection cap a new connection
// closes the one idle the longest; each connection has one request at a
// time, served in its turn; a request body is never read; and a Range
// header is not honoured, so an answer is never larger than what it answers
// with.
#ifndef KESTREL_TOOLS_HTTP_SERVER_H
#define KESTREL_TOOLS_HTTP_SERVER_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tools {

struct Listener {
    int fd = -1;
    std::string address;  // numeric, as bound
    int port = 0;
    bool loopback = false;
    bool every_address = false;  // 0.0.0.0 or ::
};

// Resolves ADDR (a number or a name; its first address) and listens on it
// without sharing the port; false with a one-line reason.
bool open_listener(const std::string& bind, int port, Listener* listener, std::string* error);

// The address as a URL's host: brackets around IPv6.
std::string url_host(const Listener& listener);

struct HttpRequest {
    std::string path;  // decoded, without the query
    std::string if_none_match;
    std::string accept_encoding;
};

// An answer that lasts as long as its client stays, such as a feed of
// events: text pushed to it leaves as it comes. Its connection waits, with
// no thread, while there is nothing to send, and never times out then; so
// whoever pushes must push something every few seconds, which is also how a
// client that went away is found.
struct HttpStream {
    std::mutex mutex;
    std::string pending;
    void* connection = nullptr;  // while the answer is being sent
    bool waiting = false;
    bool ended = false;  // the connection is gone
};

// False once the connection is gone.
bool push_stream(HttpStream* stream, const std::string& text);

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    const std::string* fixed_body = nullptr;         // in place of body, alive for the whole run
    std::shared_ptr<const std::string> shared_body;  // in place of body, held while it is sent
    std::shared_ptr<HttpStream> stream;              // in place of them all
};

// Cache-Control for an answer that may change, revalidated by its ETag, and
// for one that never changes under its address.
inline constexpr const char* REVALIDATE = "no-cache";
inline constexpr const char* IMMUTABLE = "public, max-age=31536000, immutable";

// The answer as the version named by the ETag, whose body the caller gives:
// 304 with no body when the client holds that version already.
void respond(const HttpRequest& req, HttpAnswer* answer, const std::string& content_type, const std::string& etag,
             const char* cache_control = REVALIDATE);
// A plain-text answer of one line that says why.
void refuse(HttpAnswer* answer, int status, const std::string& why);

// Called on any of the threads at once.
using HttpRoute = std::function<void(const HttpRequest&, HttpAnswer*)>;

// Raises the open-file limit to its hard limit, and serves on that many
// threads until the process is ended; false when it cannot start.
bool serve_http(const Listener& listener, int threads, const HttpRoute& route);

}  // namespace tools

#endif
