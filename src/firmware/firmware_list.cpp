/*
 * Reads the maker's firmware list with a strict JSON reader in two passes over the same bytes:
 * read_list_head checks the format tag and version and counts the "firmware" members, then
 * read_entries reads the entries of the last "firmware" member only, each written as an 8-element
 * array or as an object. Entries that fail entry_is_usable are then dropped. The other functions
 * pick the newest entry for a board revision, name the saved image, find revisions that differing
 * only in letter case would save under one name, and check that an image address lies on the
 * list's own host.
 */
#include "firmware/firmware_list.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

#include "board/protocol.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t entry_members = 8;

// What the list says of itself, the last occurrence of each member counting.
struct ListHead {
    bool is_object = false;
    bool format_ok = false;
    std::optional<std::uint64_t> version;
    std::size_t firmware_members = 0;
};

ListHead read_list_head(StrictReader& reader) {
    ListHead head;
    if (reader.peek_kind() != JsonKind::object) {
        reader.skip_value();
        return head;
    }
    head.is_object = true;
    reader.read_map("struct Manifest", [&](std::string&& key) {
        if (key == "format") {
            if (reader.peek_kind() == JsonKind::string) {
                head.format_ok = reader.read_string() == firmware_list_format;
                return;
            }
            // A non-string format clears an earlier good tag, so only the last occurrence decides;
            // the value is skipped below.
            head.format_ok = false;
        } else if (key == "version") {
            // Each occurrence overwrites the last, so a later unreadable version clears an earlier
            // good one.
            head.version = reader.read_unsigned_if_fits(UINT64_MAX);  // none for a sign, fraction, exponent, text...
            return;
        } else if (key == "firmware") {
            // The count lets the second pass recognise the last "firmware" member.
            ++head.firmware_members;
        }
        reader.skip_value();
    });
    return head;
}

// Reads the value of member `index` into the entry; false, with the value read all the same,
// when it is not of the member's type.
bool read_entry_member(StrictReader& reader, Entry& entry, std::size_t index) {
    // The member is left as it was when the value is not a string.
    const auto text = [&reader](std::string& member) {
        auto value = reader.read_string_if_string();
        if (value) member = std::move(*value);
        return value.has_value();
    };
    const auto number = [&reader](auto& member, std::uint64_t max) {
        const auto value = reader.read_unsigned_if_fits(max);
        // The bound passed as max matches the member's type, so the cast keeps the value whole:
        // UINT32_MAX for protocol, UINT64_MAX for size.
        if (value) member = static_cast<std::remove_reference_t<decltype(member)>>(*value);
        return value.has_value();
    };
    switch (index) {
        case 0: return text(entry.board);
        case 1: return text(entry.firmware);
        case 2: return number(entry.protocol, UINT32_MAX);
        case 3: return text(entry.published);
        case 4: return text(entry.notes);
        case 5: return text(entry.url);
        case 6: return number(entry.size, UINT64_MAX);
        case 7: return text(entry.signature);
        default: return false;
    }
}

// The order must match the indexes in read_entry_member's switch and the bit positions of
// `required`.
constexpr std::array<std::string_view, entry_members> entry_fields{"board",     "firmware", "protocol", "published",
                                                                   "notes",     "url",      "size",     "signature"};

Entry read_entry(StrictReader& reader) {
    Entry entry;
    if (reader.peek_kind() == JsonKind::array) {
        std::size_t index = 0;
        reader.read_sequence("struct Entry", [&] {
            // Checked before reading, so a ninth element fails before it is read.
            if (index >= entry_members) reader.fail_here("invalid length, expected struct Entry with 8 elements");
            if (!read_entry_member(reader, entry, index++)) reader.fail_here("invalid type");
        });
        // An array of fewer than 8 elements fails here.
        if (index != entry_members) reader.fail_here("invalid length, expected struct Entry with 8 elements");
        return entry;
    }
    // A member given more than once counts with its last occurrence, whatever the earlier ones held.
    unsigned seen = 0, mistyped = 0;
    reader.read_map("struct Entry", [&](std::string&& key) {
        const auto it = std::find(entry_fields.begin(), entry_fields.end(), key);
        if (it == entry_fields.end()) {
            reader.skip_value();
            return;
        }
        const auto index = static_cast<std::size_t>(it - entry_fields.begin());
        const unsigned bit = 1u << index;
        seen |= bit;
        // A good read clears the member's bit, so a mistyped earlier occurrence is forgiven:
        // "size":"x" then "size":5 sets bit 6, then clears it.
        mistyped = read_entry_member(reader, entry, index) ? mistyped & ~bit : mistyped | bit;
    });
    // Bits 0, 1, 2, 5, 6 and 7: board, firmware, protocol, url, size, signature.
    constexpr unsigned required = 0b11100111;  // all but published and notes
    if (mistyped != 0) reader.fail_here("invalid type");
    if ((seen & required) != required) reader.fail_here("missing field");
    return entry;
}

std::vector<Entry> read_entries(StrictReader& reader, std::size_t firmware_members) {
    std::vector<Entry> entries;
    std::size_t occurrence = 0;
    reader.read_map("struct Manifest", [&](std::string&& key) {
        // Every "firmware" key is counted again, and only the one whose count equals the first
        // pass's total, the last, is read.
        if (key != "firmware" || ++occurrence != firmware_members) {
            reader.skip_value();
            return;
        }
        reader.read_sequence("a sequence", [&] { entries.push_back(read_entry(reader)); });
    });
    return entries;
}

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Ranks entries by version; an entry whose version does not read ranks below all others.
std::optional<std::array<std::uint32_t, 3>> version_rank(const Entry& entry) {
    const auto v = parse_version(entry.firmware);
    if (!v) return std::nullopt;
    return std::array<std::uint32_t, 3>{v->major, v->minor, v->patch};
}

}  // namespace

Error firmware_list_unreadable() { return fail(firmware_list_unreadable_text); }

Result<Manifest> parse_firmware_list(std::string_view bytes) {
    // Checked before the byte-order marks are stripped; a mark is itself valid UTF-8.
    if (!is_valid_utf8(bytes)) return firmware_list_unreadable();
    while (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());

    // The format tag and the form's version come before any entry is read. This first pass also
    // requires one complete JSON value and nothing else around it.
    const auto head = read_json<ListHead>(bytes, read_list_head);
    if (!head || !head->is_object || !head->format_ok || !head->version) return firmware_list_unreadable();
    // Versions 0 and 1 are read; 2 and above get the "newer" message rather than the unreadable
    // one.
    if (*head->version >= 2) return fail(firmware_list_newer_text);
    // A list with no "firmware" member is unreadable; an empty array there is read and gives no
    // entries.
    if (head->firmware_members == 0) return firmware_list_unreadable();

    const std::size_t firmware_members = head->firmware_members;
    auto entries = read_json<std::vector<Entry>>(
        bytes, [firmware_members](StrictReader& r) { return read_entries(r, firmware_members); });
    if (!entries) return firmware_list_unreadable();

    Manifest manifest;
    manifest.format = std::string(firmware_list_format);
    // The cast keeps the value whole, since versions of 2 and above returned above.
    manifest.version = static_cast<std::uint32_t>(*head->version);
    manifest.firmware = std::move(*entries);
    keep_usable_entries(manifest.firmware);
    return manifest;
}

bool entry_is_usable(const Entry& entry) {
    // One to four ASCII letters or digits, such as "B".
    if (entry.board.empty() || entry.board.size() > 4) return false;
    if (!std::all_of(entry.board.begin(), entry.board.end(), is_ascii_alnum)) return false;
    if (!parse_version(entry.firmware)) return false;
    // Sizes from 1 byte to 8 MiB inclusive.
    if (entry.size < 1 || entry.size > max_published_image_bytes) return false;
    return !entry.url.empty() && !entry.signature.empty();
}

void keep_usable_entries(std::vector<Entry>& entries) {
    std::erase_if(entries, [](const Entry& e) { return !entry_is_usable(e); });
}

const Entry* newest_entry_for_board(const std::vector<Entry>& entries, std::string_view board) {
    const Entry* best = nullptr;
    std::optional<std::array<std::uint32_t, 3>> best_rank;
    for (const auto& entry : entries) {
        if (entry.board != board) continue;
        const auto rank = version_rank(entry);
        // Later entries win ties; an unreadable version only wins over nothing.
        if (!best || (rank && (!best_rank || *rank >= *best_rank)) || (!rank && !best_rank)) {
            best = &entry;
            best_rank = rank;
        }
    }
    return best;
}

std::string cached_firmware_name(const Entry& entry) {
    std::string board = entry.board;
    // Only ASCII capitals are lowered; other bytes stay as they are.
    for (auto& c : board)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto version = parse_version(entry.firmware);
    return "ZEP_rev-" + board + "_firmware_" + (version ? version_text(*version) : std::string("unknown")) + ".uf2";
}

bool saved_name_taken_earlier(const std::vector<Entry>& entries, const Entry& chosen) {
    const std::string name = cached_firmware_name(chosen);
    // `chosen` must be an element of `entries`; the walk stops only on reaching its address.
    for (const Entry* earlier = entries.data(); earlier != &chosen; ++earlier) {
        // Only revisions that differ from `chosen`'s in letter case alone can share its names.
        if (earlier->board == chosen.board || !equal_ignoring_case(earlier->board, chosen.board)) continue;
        // Only an earlier entry that is itself the newest of its revision claims the name: with b
        // 0.4.0 the newest for "b" and B 0.4.0 chosen, both give ZEP_rev-b_firmware_0.4.0.uf2, so
        // the answer is true.
        if (cached_firmware_name(*earlier) == name && newest_entry_for_board(entries, earlier->board) == earlier)
            return true;
    }
    return false;
}

bool url_on_host(std::string_view list_url, std::string_view image_url) {
    const auto scheme_end = list_url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const auto host_start = scheme_end + 3;
    const auto slash = list_url.find('/', host_start);
    const auto host_end = slash == std::string_view::npos ? list_url.size() : slash;
    if (host_end == host_start) return false;
    const auto prefix = list_url.substr(0, host_end);
    return image_url.size() > prefix.size() && image_url.starts_with(prefix) && image_url[prefix.size()] == '/';
}

}  // namespace skyvane
