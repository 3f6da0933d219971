/*
 * Fetches one web address into a string, refusing answers larger than a cap and turning each
 * failure into one sentence that names the host. fetch_capped parses the address, then gives
 * http_get three callbacks that share the body buffer and the over_cap flag: the redirect check,
 * the head check that stops on a non-2xx status or a declared length above the cap, and the body
 * sink that keeps at most cap + 1 bytes. After the request the transport failure is reported
 * first, then the status, then the cap. rework_client_error takes the address out of the client's
 * own error text.
 */
#include "firmware/fetch_capped.hpp"

namespace skyvane {
namespace {

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // found again: replacing "a" with "aa" in "a" gives "aa", and the next search starts at 2 and
    // ends.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string too_much(const UrlParts& url) {
    return url.host + " sent more than it should have for " + url.path + ". It is not used.";
}

}  // namespace

std::string rework_client_error(std::string text, const std::string& address) {
    if (address.empty()) return text;
    // The parenthesised form must go first; otherwise the next call would leave " (the address)"
    // behind.
    replace_all(text, " (" + address + ")", "");
    replace_all(text, address, "the address");
    return text;
}

Result<std::string> fetch_capped(const std::string& address, std::uint64_t cap, const NetworkSettings& settings) {
    const auto url = parse_url(address);
    if (!url) return fail(address + " is not a web address.");

    std::string body;
    bool over_cap = false;
    HttpGetRequest request;
    request.url = address;
    request.apply(settings);
    // Only within the host, and only to https: a redirect elsewhere is reported as the answer.
    request.follow_redirect = [&url](const std::string& next, unsigned requested) {
        // A fourth redirect in a chain is refused.
        if (requested > 3) return false;
        const auto target = parse_url(next);
        return target && target->host == url->host && target->scheme == "https";
    };
    request.on_head = [&](const HttpHead& head) {
        // Returning false stops the download; the status is then reported by the checks after the
        // switch.
        if (head.status < 200 || head.status > 299) return false;
        if (head.declared_length && *head.declared_length > cap) {
            over_cap = true;
            return false;
        }
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        // Each piece is trimmed to the room left, so the body never exceeds cap + 1 bytes: with
        // cap 10, a body of 8 and a 5-byte piece, room is 3, the body becomes 11 and the read
        // stops. That one extra byte tells a body of exactly cap bytes from a longer one whose
        // length was not declared.
        const std::uint64_t room = cap + 1 - body.size();  // reads stop at cap + 1 bytes
        body.append(piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()))));
        if (body.size() > cap) {
            over_cap = true;
            return false;
        }
        return true;
    };

    const HttpGetReply reply = http_get(request);
    const std::string reached = url->host + " could not be reached: ";
    switch (reply.failure) {
    case HttpFailure::setup:
        return fail("The connection to " + url->host + " could not be set up: " + reply.error_text + ".");
    case HttpFailure::timed_out:
        return fail(reached + "it did not answer in time.");
    case HttpFailure::no_connection:
        return fail(reached + "no connection could be made. Check that this computer is online.");
    case HttpFailure::request:
        return fail(reached + rework_client_error(reply.error_text, reply.error_url) + ".");
    case HttpFailure::body:
        return fail("The download from " + url->host + " stopped part way: " + reply.error_text + ".");
    case HttpFailure::none:
    case HttpFailure::stopped:
        break;
    }
    // Without a head the status is 0 and falls into the "answered 0" message.
    const long status = reply.head ? reply.head->status : 0;
    if (status == 404) return fail(url->host + " has nothing at " + url->path + ".");
    if (status < 200 || status > 299)
        return fail(url->host + " answered " + std::to_string(status) + " for " + url->path + ".");
    // A body over the cap is dropped whole, never handed on cut short.
    if (over_cap) return fail(too_much(*url));
    return body;
}

}  // namespace skyvane
