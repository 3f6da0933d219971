#pragma once
// A small HTTP/1.1 server on the loopback interface for the browser test host: one thread per
// connection, one request per connection, and event streams that hold their connection open.
// A connection that has not sent its whole request within the idle time-out, or whose client
// takes no bytes for that long, is closed; at most `max_connections` are served at once and
// the next ones wait to be accepted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace skyvane::testhost {

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after '?', undecoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
    // The value of `name` in the query, percent-decoded; empty when absent.
    std::string query_value(const std::string& name) const;
    // The value of cookie `name`; empty when absent.
    std::string cookie(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class Responder {
public:
    explicit Responder(int socket) : socket_(socket) {}
    void send(const HttpResponse& response);
    // Starts a streamed answer (no length; the connection ends the stream).
    bool begin_stream(const std::vector<std::pair<std::string, std::string>>& headers);
    bool write(const std::string& bytes);

private:
    int socket_;
};

using HttpHandler = std::function<void(const HttpRequest&, Responder&)>;

class HttpServer {
public:
    static constexpr std::chrono::milliseconds default_idle_timeout{60'000};
    static constexpr int max_connections = 64;
    // The name of each connection's thread.
    static constexpr const char* connection_thread_name = "connection";

    explicit HttpServer(HttpHandler handler, std::chrono::milliseconds idle_timeout = default_idle_timeout);
    ~HttpServer();
    // Listens on 127.0.0.1 at a free port; returns the port, or 0 on failure. Nothing is
    // accepted yet, so whatever the handler needs to know of the port can be set first.
    std::uint16_t listen();
    // Accepts connections on a thread of its own, each served on a thread of its own.
    void start();

private:
    void accept_loop();
    void serve(int socket);

    HttpHandler handler_;
    std::chrono::milliseconds idle_timeout_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex slots_mutex_;
    std::condition_variable slot_free_;
    int serving_ = 0;
};

}  // namespace skyvane::testhost
