#pragma once
// One HTTPS GET on libcurl, streamed: the one way the application talks to the network.
//
// The body goes to a sink as it arrives (into memory for the firmware fetch, onto disk for an
// update package); the sink and the head callback can stop the transfer at any time. Each call
// builds its own client and keeps nothing afterwards: no connection, cookie or cache survives.
//
// Fixed behaviour: certificates are always checked (the system's trusted certificates, plus
// `extra_ca_file` when one is set); only the schemes in `schemes` are spoken, so a redirect to
// another scheme fails as an error; no compression is asked for, so the declared length is the
// length of the body the sink receives; curl's own redirect following is off and each redirect
// answer is put to `follow_redirect`, which decides whether to go on. The Content-Length is read
// here, not by curl, so that a value that is no number declares nothing (the body then runs to
// the end of the answer) instead of failing the answer. An address is sent as the WHATWG rules
// write it as far as spaces go (each becomes %20); one holding a zero byte is refused.
//
// Usage (a download to a file with progress):
//
//   HttpGetRequest request;
//   request.url = feed_url;
//   request.total_timeout = std::chrono::minutes(10);
//   request.on_head = [&](const HttpHead& head) { total = head.declared_length; return head.status == 200; };
//   request.on_body = [&](std::string_view piece) { return write(file, piece) && report(piece.size()); };
//   const HttpGetReply reply = http_get(request);
//   if (reply.failure != HttpFailure::none) ... reply.error_text ...
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skyvane {

inline constexpr const char* http_user_agent = "Skyvane/0.3.0";

// How the application's own requests are made. The application always runs with these
// defaults; the test hosts may add a trusted certificate and shorten the limits.
struct NetworkSettings {
    std::filesystem::path extra_ca_file;  // empty: the system's certificates only
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
};

// The status and headers of the answer that is not followed further.
struct HttpHead {
    long status = 0;
    // The Content-Length when it is a number (digits alone; one beyond 64 bits reads as the
    // largest); it ends the body. None for no number, a chunked body, or a 204 or 304 answer.
    std::optional<std::uint64_t> declared_length;
    std::string url;                               // the address this answer came from
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed

    // The first header of that name (compared without regard to ASCII case), or nullptr.
    const std::string* header(std::string_view name) const;
};

struct HttpGetRequest {
    std::string url;
    std::string user_agent = http_user_agent;
    std::string schemes = "https";  // the schemes curl may speak, comma-separated
    std::chrono::milliseconds connect_timeout{10'000};
    // For the whole call, redirects included, from the first connection to the body's end.
    std::chrono::milliseconds total_timeout{60'000};
    std::filesystem::path extra_ca_file;
    std::vector<std::string> extra_headers;  // "Accept: application/octet-stream", ...

    // A redirect answer (3xx with a Location) was received: told the absolute address it leads
    // to and how many addresses were requested so far in this call (the first included).
    // True follows it; false (or no callback) makes the redirect answer itself the answer.
    std::function<bool(const std::string& next_url, unsigned requested)> follow_redirect;
    // The answer's head, before any byte of its body. False stops (failure `stopped`).
    std::function<bool(const HttpHead& head)> on_head;
    // Each piece of the body in order. False stops (failure `stopped`).
    std::function<bool(std::string_view piece)> on_body;

    // The settings' certificate and limits.
    void apply(const NetworkSettings& settings) {
        extra_ca_file = settings.extra_ca_file;
        connect_timeout = settings.connect_timeout;
        total_timeout = settings.total_timeout;
    }
};

enum class HttpFailure {
    none,
    setup,          // the client could not be built
    timed_out,      // no answer in time (connect or total limit) before the head arrived
    no_connection,  // no connection could be made (refused, unreachable, name not found)
    request,        // any other failure before the head arrived (TLS, protocol, ...)
    body,           // the transfer failed after the head arrived (a time-out included)
    stopped,        // on_head or on_body asked to stop
};

struct HttpGetReply {
    HttpFailure failure = HttpFailure::none;
    bool timed_out = false;       // the failure was a time-out (before or after the head)
    std::string error_text;       // curl's description of the failure
    std::string error_url;        // the address being requested when it failed
    std::optional<HttpHead> head; // the head of the last answer, once it arrived
};

// Runs the request on the calling thread; returns when the body ended, the request failed or a
// callback stopped it. Never throws.
HttpGetReply http_get(const HttpGetRequest& request);

// The parts of an absolute address, as curl's URL parser reads it; nullopt when it does not
// parse or has no host. The host is in lower case, without port or user part; the path starts
// with "/" and has no query.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;
};
std::optional<UrlParts> parse_url(const std::string& url);

}  // namespace skyvane
