/*
 * Builds an updater once from the configuration and a site's overrides, then runs an update in
 * three calls: `check` fetches the HTTPS feed and turns it into an offer, `download` streams the
 * offered package into a staged file beside the installed executable while capping its size and
 * then verifies its minisign signature, and `install` puts that staged package in place. The feed
 * address, key, running version, install folder and network settings are fixed in `build`, and
 * every later method only reads them. `install` expects a package that `download` returned, since
 * the signature is checked only there.
 */
#include "firmware/app_updater.hpp"

#include <utility>

#include "firmware/fetch_capped.hpp"
#include "firmware/signature.hpp"

namespace skyvane {
namespace {

// One row of the reason-phrase table that `http_status_text` searches in order.
struct StatusReason {
    long status;
    const char* reason;
};

// The standard reason phrases (IANA HTTP status code registry).
constexpr StatusReason status_reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Redirects of a package download: HTTPS only, to any host (packages may lie on another server
// than the feed), at most five.
constexpr unsigned max_package_requests = 6;

}  // namespace

// A linear scan of the table: 404 gives "404 Not Found", while 299, which has no row, gives just
// "299".
std::string http_status_text(long status) {
    for (const auto& [code, reason] : status_reasons)
        if (code == status) return std::to_string(status) + " " + reason;
    return std::to_string(status);
}

Result<AppUpdater> AppUpdater::build(const UpdaterSettings& settings, std::string running_version,
                                     const UpdateSite& site, std::chrono::milliseconds time_limit) {
    AppUpdater updater;
    // The site's feed wins over the configuration's first endpoint. When both are empty the
    // address stays empty, and the next line fails.
    updater.feed_url_ = !site.feed_url.empty() ? site.feed_url
                        : !settings.endpoints.empty() ? settings.endpoints.front()
                                                      : std::string();
    if (updater.feed_url_.empty()) return fail("this copy names no update feed.");
    const auto url = parse_url(updater.feed_url_);
    // A feed address that cannot be parsed fails here just as one with another scheme does. The
    // scheme must be exactly "https".
    if (!url || url->scheme != "https")
        return fail("the update feed address " + updater.feed_url_ + " is not an HTTPS address.");
    // The key is only chosen here, not checked; a key that cannot be used shows up first in
    // `download`, after the package has been fetched.
    updater.public_key_ = !site.public_key.empty() ? site.public_key : settings.pubkey;
    updater.running_version_ = std::move(running_version);
    updater.install_dir_ = site.install_dir;
    updater.network_ = site.network;
    // A site limit replaces the caller's: with no site limit and a `time_limit` of 30 s, the whole
    // request may take 30 s.
    updater.network_.total_timeout = site.time_limit.value_or(time_limit);
    // The installer's mode ("passive") concerns the Windows installer only; here the package is
    // the executable itself.
    return updater;
}

Result<std::optional<UpdateOffer>> AppUpdater::check() const {
    // The feed is fetched with a cap of `max_update_feed_bytes`, and any network error is passed
    // on unchanged.
    const auto text = fetch_capped(feed_url_, max_update_feed_bytes, network_);
    if (!text) return fail(text.error());
    const auto url = parse_url(feed_url_);
    // Only for messages: the host when the address parses, otherwise the whole address.
    const std::string host = url ? url->host : feed_url_;
    const auto feed = read_update_feed(*text);
    if (!feed)
        return fail(host + " sent an update feed for " + (url ? url->path : feed_url_) +
                    " that cannot be read: " + feed.error() + ".");
    return offer_from_feed(*feed, running_version_, this_platform_key(), host);
}

Result<std::unique_ptr<StagedPackage>> AppUpdater::download(const UpdateOffer& offer,
                                                            const PieceCallback& on_piece) const {
    const std::string& address = offer.package.url;
    const auto url = parse_url(address);
    if (!url) return fail(address + " is not a web address.");
    const std::string& host = url->host;

    // The staging file is created before the request, so `on_body` can write each piece as it
    // arrives instead of holding the package in memory.
    const auto target = installed_executable(install_dir_);
    if (!target) return fail(target.error());
    auto staged = StagedPackage::create(*target);
    if (!staged) return fail(staged.error());
    StagedPackage& package = **staged;

    // These are set by the callbacks below and read after `http_get` returns to explain why a
    // transfer was stopped.
    std::optional<std::uint64_t> announced;
    long refused_status = 0;
    bool too_big = false;
    std::optional<std::string> write_error;

    HttpGetRequest request;
    request.url = address;
    request.apply(network_);
    request.extra_headers = {"Accept: application/octet-stream"};
    // A redirect is followed only while `requested` stays below `max_package_requests` and the
    // next address parses with the "https" scheme.
    request.follow_redirect = [](const std::string& next, unsigned requested) {
        const auto target_url = parse_url(next);
        return requested < max_package_requests && target_url && target_url->scheme == "https";
    };
    request.on_head = [&](const HttpHead& head) {
        // A status outside 200 to 299 stops the transfer and is kept, so the message can name it.
        if (head.status < 200 || head.status > 299) {
            refused_status = head.status;
            return false;
        }
        // Stored before the size check so that `on_piece` can report progress against the
        // announced length.
        announced = head.declared_length;  // none when the Content-Length is no number
        if (head.declared_length && *head.declared_length > max_update_package_bytes) {
            too_big = true;
            return false;
        }
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        // Written as a subtraction so the sum cannot overflow. It holds while the staged size
        // stays within the cap, which this check keeps for every piece it lets through: with 200
        // MiB staged, a 60 MiB piece exceeds the 56 MiB left and stops the download.
        if (piece.size() > max_update_package_bytes - package.size()) {
            too_big = true;
            return false;
        }
        // The piece is reported before it is written, so it is reported even when the write then
        // fails.
        if (on_piece) on_piece(piece.size(), announced);
        if (auto written = package.append(piece); !written) {
            // The write error is kept so it can be returned after `http_get` returns, as the
            // reason for the stop.
            write_error = std::move(written).take_error();
            return false;
        }
        return true;
    };

    const HttpGetReply reply = http_get(request);
    switch (reply.failure) {
    case HttpFailure::setup:
        return fail("the download from " + host + " could not be set up: " + reply.error_text + ".");
    case HttpFailure::timed_out:
        return fail(host + " did not send the package in time.");
    case HttpFailure::no_connection:
        return fail(host + " could not be reached: no connection could be made. Check that this computer is online.");
    case HttpFailure::request:
        return fail("the package could not be downloaded from " + host + ": " +
                    rework_client_error(reply.error_text, reply.error_url) + ".");
    case HttpFailure::body:
        if (reply.timed_out) return fail("the download from " + host + " took longer than allowed.");
        return fail("the download from " + host + " stopped part way: " + reply.error_text + ".");
    // A callback returned false. A write error is named first, then a refused status, then an
    // oversized package.
    case HttpFailure::stopped:
        if (write_error) return fail(std::move(*write_error));
        if (refused_status != 0)
            return fail(host + " did not send the package " + url->path + ": `Download request failed with status: " +
                        http_status_text(refused_status) + "`.");
        if (too_big)
            return fail("the package from " + host + " is larger than 256 MiB, far more than Skyvane ever is. It is "
                        "not used.");
        return fail("the download from " + host + " was stopped.");
    case HttpFailure::none:
        break;
    }

    // Only the finished bytes are checked against the signature below.
    const auto bytes = package.finish();
    if (!bytes) return fail(bytes.error());

    // The key text is base64 that is decoded and then parsed. Either step failing gives the same
    // message about having no usable key.
    const auto key_file = decode_base64_text(public_key_);
    const auto key = key_file ? parse_minisign_public_key(*key_file) : Result<MinisignPublicKey>(fail("no key"));
    if (!key) return fail("this copy has no usable key to check updates with, so none can be installed.");
    const auto signature_file = decode_base64_text(offer.package.signature);
    if (!signature_file)
        return fail("the signature of the package from " + host + " cannot be read. It is not installed.");
    const auto signature = parse_minisign_signature(*signature_file);
    if (!signature)
        return fail("the signature of the package from " + host + " cannot be read (" + signature.error() +
                    "). It is not installed.");
    // `LegacySignatures::refuse` is passed to the check. The staged package is returned only when
    // verification succeeds.
    if (const auto verified = verify_minisign(*key, *signature, *bytes, LegacySignatures::refuse); !verified)
        return fail("the package from " + host + " did not pass its signature check (" + verified.error() +
                    "). It is not installed.");
    return std::move(staged).value();
}

Result<std::filesystem::path> AppUpdater::install(StagedPackage& package) const {
    // An error from placing the file is passed on; on success the result is the path of the
    // replaced executable.
    if (auto placed = package.put_in_place(); !placed) return fail(std::move(placed).take_error());
    return package.target();
}

}  // namespace skyvane
