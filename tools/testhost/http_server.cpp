#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace skyvane::testhost {
namespace {

// 1 << 20 is 1,048,576 bytes; it caps both the head buffered before the blank line and the
// declared Content-Length.
constexpr std::size_t max_request_bytes = 1 << 20;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Leading spaces and tabs are cut, and trailing ones plus '\r'; a string of blanks gives an empty
// string.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// '+' becomes a space, and '%' followed by two hex digits becomes one byte, so "a%2Fb+c" gives
// "a/b c"; a '%' without two hex digits after it is kept as it is.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Any status not listed gets the phrase "Error", so 500 is sent as "500 Error".
const char* reason_for(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        default: return "Error";
    }
}

// Reads what has arrived, waiting until `deadline` at most: the count, or 0 when the peer has
// closed, the deadline has passed or the read failed.
ssize_t receive_until(int socket, char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounding up means a deadline 0.4 ms away gives a 1 ms poll instead of an immediate 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{socket, POLLIN, 0};
        // Each poll waits at most 60,000 ms; on a time-out the loop recomputes `left`, so a longer
        // deadline is covered by several polls.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A closed peer's 0 passes through, and a failed read is also reported as 0, so callers
        // see one "stop" value.
        return n < 0 ? 0 : n;
    }
}

// Partial sends are resumed from `sent`. MSG_NOSIGNAL turns a closed peer into a failed send
// rather than SIGPIPE. A send that hits the socket's SO_SNDTIMEO also ends with false.
bool send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// `serve` stores header names in lower case, so the lookup lowers `name` too; an absent header and
// an empty one both give "".
std::string HttpRequest::header(const std::string& name) const {
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// Splits on '&' and compares the decoded key; the first match wins. A pair without '=' matches
// with an empty value. For "a=1&token=x%20y", "token" gives "x y".
std::string HttpRequest::query_value(const std::string& name) const {
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

// Pairs are split on ';' and trimmed; names are compared as sent and the value is returned
// undecoded.
std::string HttpRequest::cookie(const std::string& name) const {
    const std::string all = header("cookie");
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = std::min(all.find(';', start), all.size());
        const std::string pair = trim(all.substr(start, end - start));
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        start = end + 1;
    }
    return {};
}

// The length is always set from the body, and whether `send_all` succeeded is not reported to the
// caller.
void Responder::send(const HttpResponse& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_for(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    send_all(socket_, head + response.body);
}

// Without a Content-Length the client reads until the connection closes; false means the head
// could not be sent.
bool Responder::begin_stream(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    return send_all(socket_, head);
}

bool Responder::write(const std::string& bytes) { return send_all(socket_, bytes); }

HttpServer::HttpServer(HttpHandler handler, std::chrono::milliseconds idle_timeout)
    : handler_(std::move(handler)), idle_timeout_(idle_timeout) {}

// Shutting down and closing the listener makes a blocked `accept4` fail, which ends `accept_loop`.
// The acceptor thread is detached, not joined, so the destructor does not wait for it.
HttpServer::~HttpServer() {
    if (listener_ >= 0) {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
    }
    if (acceptor_.joinable()) acceptor_.detach();
}

// Port 0 lets the kernel choose; `getsockname` reads back the port it chose.
std::uint16_t HttpServer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(listener_, 64) != 0) return 0;
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void HttpServer::start() { acceptor_ = std::thread([this] { accept_loop(); }); }

void HttpServer::accept_loop() {
    for (;;) {
        {
            std::unique_lock lock(slots_mutex_);
            // Accepting stops while `max_connections` connections are being served; later clients
            // wait in the listen backlog.
            slot_free_.wait(lock, [this] { return serving_ < max_connections; });
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A client that takes nothing for the idle time-out loses its connection.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle_timeout_);
        // The idle time-out is split into seconds and microseconds: 1500 ms gives 1 s and 500,000
        // µs.
        timeval send_limit{static_cast<time_t>(seconds.count()),
                           static_cast<suseconds_t>((idle_timeout_ - seconds).count() * 1000)};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        {
            // The slot is counted before the thread starts and given back only after its socket is
            // closed.
            std::lock_guard lock(slots_mutex_);
            ++serving_;
        }
        std::thread([this, socket] {
            ::pthread_setname_np(::pthread_self(), connection_thread_name);
            serve(socket);
            ::close(socket);
            std::lock_guard lock(slots_mutex_);
            --serving_;
            slot_free_.notify_one();
        }).detach();
    }
}

void HttpServer::serve(int socket) {
    // The whole request within the idle time-out: a client that sends nothing, or a byte now and
    // then, does not keep its thread.
    const auto deadline = std::chrono::steady_clock::now() + idle_timeout_;
    std::string data;
    char buffer[8192];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = receive_until(socket, buffer, sizeof buffer, deadline);
        // The size check runs before the append, so the head may grow to one buffer beyond
        // `max_request_bytes` before the connection is dropped without a reply.
        if (n <= 0 || data.size() > max_request_bytes) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < header_end) {
        const auto line_end = data.find("\r\n", line_start);
        const std::string line = data.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            const auto sp1 = line.find(' ');
            const auto sp2 = line.find(' ', sp1 + 1);
            // A request line without two spaces ends the connection with no response.
            if (sp1 == std::string::npos || sp2 == std::string::npos) return;
            request.method = line.substr(0, sp1);
            const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            const auto q = target.find('?');
            request.path = target.substr(0, q);
            if (q != std::string::npos) request.query = target.substr(q + 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Lines without a colon are skipped; a repeated header name keeps its last value.
        request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // Bytes read past the blank line are the first part of the body.
    request.body = data.substr(header_end + 4);
    const std::string length_text = request.header("content-length");
    // A Content-Length that is not a number reads as 0, meaning no body.
    const std::size_t length = length_text.empty() ? 0 : std::strtoull(length_text.c_str(), nullptr, 10);
    Responder responder(socket);
    if (length > max_request_bytes) {
        responder.send(HttpResponse{413, {}, {}});
        return;
    }
    // The body shares the head's deadline, so the whole request must arrive within one idle
    // time-out.
    while (request.body.size() < length) {
        const ssize_t n = receive_until(socket, buffer, sizeof buffer, deadline);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes beyond Content-Length that arrived in the last read are dropped.
    request.body.resize(length);
    handler_(request, responder);
}

}  // namespace skyvane::testhost
