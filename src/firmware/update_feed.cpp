/*
 * Reads the update feed's JSON strictly into an UpdateFeed and decides what it offers the running
 * copy. read_update_feed hands read_feed to read_json. read_feed walks the top-level map and marks
 * each known key in a bit set, so a repeated key, or a required key that never came, fails at the
 * reader's position; each platform's package is read through read_package. offer_from_feed
 * compares semantic versions, picks the package for the platform key and accepts only an HTTPS
 * address. update_info_json writes the reply.
 */
#include "firmware/update_feed.hpp"

#include <array>
#include <cctype>

#include "firmware/semantic_version.hpp"
#include "core/json_writer.hpp"
#include "core/strict_json.hpp"

namespace skyvane {
namespace {

// read_package maps index 0 to url and any other index to signature, so this order must match it.
constexpr std::array<std::string_view, 2> package_fields{"url", "signature"};
constexpr RecordShape package_shape{"struct UpdatePackage", package_fields};

UpdatePackage read_package(StrictReader& reader) {
    UpdatePackage package;
    reader.read_record(package_shape, [&](std::size_t field) {
        if (field == 0)
            package.url = reader.read_string();
        else
            package.signature = reader.read_string();
    });
    return package;
}

// A text, or null / absent for none.
std::string read_optional_text(StrictReader& reader) { return reader.read_null() ? std::string() : reader.read_string(); }

UpdateFeed read_feed(StrictReader& reader) {
    UpdateFeed feed;
    // Each field has its own bit in `seen`. notes and pub_date may be absent; format, version and
    // platforms are required, and this is checked once the map has ended.
    enum Seen { format = 1, version = 2, notes = 4, pub_date = 8, platforms = 16 };
    unsigned seen = 0;
    const auto first_time = [&](unsigned bit, std::string_view key) {
        if (seen & bit) reader.fail_here("duplicate field `" + std::string(key) + "`");
        seen |= bit;
    };
    reader.read_map("struct UpdateFeed", [&](std::string&& key) {
        if (key == "format") {
            first_time(format, key);
            feed.format = reader.read_string();
            // Only the exact format string is accepted, so a feed of another kind fails here,
            // before any of its other fields matter.
            if (feed.format != update_feed_format)
                reader.fail_here("invalid value: string \"" + feed.format + "\", expected \"" +
                                 std::string(update_feed_format) + "\"");
        } else if (key == "version") {
            first_time(version, key);
            feed.version = reader.read_string();
            // The version is kept as written, but it must parse now so that offer_from_feed can
            // compare it.
            if (!parse_semantic_version(feed.version))
                reader.fail_here("invalid value: string \"" + feed.version + "\", expected a semantic version");
        } else if (key == "notes") {
            first_time(notes, key);
            feed.notes = read_optional_text(reader);
        } else if (key == "pub_date") {
            first_time(pub_date, key);
            feed.pub_date = read_optional_text(reader);
        } else if (key == "platforms") {
            first_time(platforms, key);
            reader.read_map("a map of platforms", [&](std::string&& name) {
                // Every earlier name is scanned, so a platform named twice fails; platforms keep
                // the feed's order.
                for (const auto& known : feed.platforms)
                    if (known.first == name) reader.fail_here("duplicate field `" + name + "`");
                UpdatePackage package = read_package(reader);
                feed.platforms.emplace_back(std::move(name), std::move(package));
            });
        } else {
            reader.skip_value();
        }
    });
    // These checks run after the whole map has been read, so the error is reported where the
    // reader stands then, not at any one key.
    for (const auto& [bit, key] : {std::pair{format, "format"}, {version, "version"}, {platforms, "platforms"}})
        if (!(seen & bit)) reader.fail_here("missing field `" + std::string(key) + "`");
    return feed;
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

Result<UpdateFeed> read_update_feed(std::string_view text) { return read_json<UpdateFeed>(text, read_feed); }

// Picked at compile time from the target architecture; it has to match the platform names that
// feeds use.
std::string_view this_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<UpdateOffer>> offer_from_feed(const UpdateFeed& feed, std::string_view current,
                                                   std::string_view platform, std::string_view site) {
    const auto offered = parse_semantic_version(feed.version);
    const auto running = parse_semantic_version(current);
    // A version that cannot be parsed on either side is an error, not "no update".
    if (!offered || !running) return fail("the version " + feed.version + " cannot be compared with this copy's.");
    // Equal or older gives an empty optional, meaning no offer: a feed at 0.4.0 and a running
    // 0.4.0 give none.
    if (compare_precedence(*offered, *running) <= 0) return std::optional<UpdateOffer>();

    const UpdatePackage* package = nullptr;
    // With a repeated name the last match would win, but read_feed already refuses repeats.
    for (const auto& [name, candidate] : feed.platforms)
        if (name == platform) package = &candidate;
    const std::string label = std::string(site) + " offers Skyvane " + feed.version;
    // The platform and HTTPS checks run only when the version is newer, so a feed with nothing new
    // never fails on them.
    if (!package) return fail(label + ", but no package for this kind of computer (" + std::string(platform) + ").");
    if (!is_https(package->url)) return fail(label + " from an address that is not HTTPS. It is not used.");
    return std::optional<UpdateOffer>(
        UpdateOffer{UpdateInfo{feed.version, std::string(current), feed.notes}, *package});
}

std::string update_info_json(const std::optional<UpdateInfo>& info) {
    if (!info) return "null";
    JsonWriter out;
    out.begin_object();
    out.member("version", info->version).member("current", info->current).member("notes", info->notes);
    out.end_object();
    return out.take();
}

}  // namespace skyvane
