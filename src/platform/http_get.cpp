#include "platform/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace skyvane {
namespace {

void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The address as it is sent: a space becomes %20, as the WHATWG URL rules write it (curl
// refuses spaces). An address with a zero byte is none: read as a C string it would be another.
std::optional<std::string> address_to_send(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::string sent;
    sent.reserve(text.size());
    for (const char c : text) {
        if (c == ' ')
            sent += "%20";
        else
            sent += c;
    }
    return sent;
}

// The body length a Content-Length value declares: digits alone, read without a limit (a length
// beyond 64 bits counts as the largest, above any cap); anything else declares none.
std::optional<std::uint64_t> declared_length_of(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        length = length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : length * 10 + digit;
    }
    return length;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// `location` read against the address it was sent for.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    Url url(curl_url());
    if (!url) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url_part(url.get(), CURLUPART_URL);
}

// What one transfer (one address) learns through curl's callbacks.
struct Transfer {
    const HttpGetRequest* request = nullptr;
    CURL* easy = nullptr;
    std::string url;
    unsigned requested = 1;
    HttpHead head;                          // the answer being received
    std::optional<std::string> location;    // its Location header
    bool head_delivered = false;            // on_head has seen the answer that is kept
    std::optional<std::string> redirect_to; // set when the answer is followed
    std::optional<std::uint64_t> body_left; // of the declared length, when the length ends the body
    bool complete = false;                  // the whole declared body arrived (the transfer is ended)
    bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {  // a status line starts a new answer
        t.head = HttpHead{};
        t.location.reset();
        return length;
    }
    if (!trim_blanks(line).empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(trim_blanks(line.substr(0, colon)));
            std::string value(trim_blanks(line.substr(colon + 1)));
            if (equal_ignoring_case(name, "location")) t.location = value;
            t.head.headers.emplace_back(std::move(name), std::move(value));
        }
        return length;
    }
    // The blank line: the head of this answer is complete.
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
    t.head.status = status;
    t.head.url = t.url;
    if (status >= 300 && status < 400 && t.location && t.request->follow_redirect) {
        if (const auto next = resolve_location(t.url, *t.location)) {
            if (t.request->follow_redirect(*next, t.requested)) {
                t.redirect_to = *next;
                return 0;  // ends this transfer; the next address is asked for anew
            }
        }
    }
    // Content-Length is read here, not by curl (which refuses an answer whose value is not a
    // number, and takes one beyond 63 bits for none): a chunked body and the bodies of 204 and
    // 304 answers are framed otherwise.
    const std::string* content_length = t.head.header("Content-Length");
    if (content_length && !t.head.header("Transfer-Encoding") && status != 204 && status != 304) {
        t.head.declared_length = declared_length_of(*content_length);
        t.body_left = t.head.declared_length;
    }
    t.head_delivered = true;
    if (t.request->on_head && !t.request->on_head(t.head)) {
        t.stopped = true;
        return 0;
    }
    if (t.body_left && *t.body_left == 0) {
        t.complete = true;
        return 0;  // nothing more to wait for
    }
    return length;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (!t.head_delivered) return length;  // the body of an answer that is not kept
    // A declared length ends the body: nothing after it is taken, and the transfer ends there.
    const std::size_t taken =
        t.body_left ? static_cast<std::size_t>(std::min<std::uint64_t>(*t.body_left, length)) : length;
    if (t.request->on_body && !t.request->on_body(std::string_view(data, taken))) {
        t.stopped = true;
        return 0;
    }
    if (t.body_left) {
        *t.body_left -= taken;
        if (*t.body_left == 0) {
            t.complete = true;
            return 0;
        }
    }
    return length;
}

bool is_connection_failure(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

HttpGetReply failed(HttpFailure failure, std::string text, std::string url) {
    HttpGetReply reply;
    reply.failure = failure;
    reply.error_text = std::move(text);
    reply.error_url = std::move(url);
    return reply;
}

}  // namespace

const std::string* HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equal_ignoring_case(key, name)) return &value;
    return nullptr;
}

std::optional<UrlParts> parse_url(const std::string& text) {
    ensure_curl();
    const auto sent = address_to_send(text);
    if (!sent) return std::nullopt;
    Url url(curl_url());
    if (!url) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, sent->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    parts.scheme = *scheme;
    parts.host = *host;
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(), ascii_lower);
    parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    return parts;
}

HttpGetReply http_get(const HttpGetRequest& request) {
    ensure_curl();
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    const auto sent = address_to_send(request.url);
    if (!sent) return failed(HttpFailure::setup, "the address holds a zero byte", request.url);
    std::string url = *sent;
    unsigned requested = 1;
    for (;;) {
        Easy easy(curl_easy_init());
        if (!easy) return failed(HttpFailure::setup, "the HTTP client could not be created", url);
        HeaderList headers;
        for (const auto& h : request.extra_headers) {
            curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
            if (!grown) return failed(HttpFailure::setup, "out of memory", url);
            (void)headers.release();
            headers.reset(grown);
        }
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            HttpGetReply reply = failed(HttpFailure::timed_out, "the time allowed for the request ran out", url);
            reply.timed_out = true;
            return reply;
        }
        const long total_ms = static_cast<long>(remaining.count());
        const long connect_ms = static_cast<long>(std::min(request.connect_timeout, remaining).count());

        Transfer t;
        t.request = &request;
        t.easy = easy.get();
        t.url = url;
        t.requested = requested;
        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        CURLcode set = CURLE_OK;
        auto option = [&set](CURLcode code) {
            if (set == CURLE_OK) set = code;
        };
        option(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
        option(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
        option(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.schemes.c_str()));
        option(curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()));
        option(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms));
        option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms));
        option(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
        option(curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L));  // read in on_header
        option(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
        option(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
        option(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
        option(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
        option(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
        option(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data));
        option(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
        if (headers) option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
        if (!request.extra_ca_file.empty()) {
            // The extra certificate joins the system's: the bundle file is replaced by it and the
            // system's certificate folder stays in use.
            char* default_path = nullptr;
            curl_easy_getinfo(h, CURLINFO_CAPATH, &default_path);
            const std::string folder = default_path ? default_path : "/etc/ssl/certs";
            option(curl_easy_setopt(h, CURLOPT_CAINFO, request.extra_ca_file.c_str()));
            option(curl_easy_setopt(h, CURLOPT_CAPATH, folder.c_str()));
        }
        if (set != CURLE_OK) return failed(HttpFailure::setup, curl_easy_strerror(set), url);

        const CURLcode code = curl_easy_perform(h);
        if (t.redirect_to) {
            url = *t.redirect_to;
            ++requested;
            continue;
        }
        HttpGetReply reply;
        const std::uint64_t missing = t.body_left.value_or(0);
        if (t.head_delivered) reply.head = std::move(t.head);
        if (t.stopped) {
            reply.failure = HttpFailure::stopped;
            return reply;
        }
        if (t.complete || (code == CURLE_OK && missing == 0)) return reply;
        reply.error_url = url;
        if (code == CURLE_OK) {
            reply.failure = HttpFailure::body;
            reply.error_text = "the connection closed " + std::to_string(missing) + " bytes before the end";
            return reply;
        }
        reply.error_text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
        // curl stops at a header line above its limit without a text of its own.
        if (code == CURLE_OUT_OF_MEMORY && !t.head_delivered && !error_buffer[0])
            reply.error_text = "its answer's header is larger than Skyvane reads";
        reply.timed_out = code == CURLE_OPERATION_TIMEDOUT;
        if (t.head_delivered)
            reply.failure = HttpFailure::body;
        else if (reply.timed_out)
            reply.failure = HttpFailure::timed_out;
        else if (is_connection_failure(code))
            reply.failure = HttpFailure::no_connection;
        else
            reply.failure = HttpFailure::request;
        return reply;
    }
}

}  // namespace skyvane
