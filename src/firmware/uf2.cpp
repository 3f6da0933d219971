#include "firmware/uf2.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "board/protocol.hpp"
#include "core/files.hpp"

namespace skyvane {
namespace {

constexpr std::string_view marker = "ZEP-FW";

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A kept block: where its payload goes, and the payload inside the file's bytes.
struct KeptBlock {
    std::uint32_t address;
    std::uint32_t size;
    const char* payload;
};

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The value of a token when it is made of digits, "+" and "." alone (the only bytes a version or
// a protocol number has), or nothing. `value` runs to the end of the run; the token ends at the
// first blank. The look stops at the first other byte, so it never runs past the next marker.
std::optional<std::string_view> number_token(std::string_view value) {
    const auto end = std::find_if_not(value.begin(), value.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '.'; });
    if (end != value.end() && *end != ' ') return std::nullopt;
    return value.substr(0, static_cast<std::size_t>(end - value.begin()));
}

// The last token of one key in a run, and where it starts.
struct LastToken {
    std::size_t start = std::string_view::npos;
    std::string_view value;
};

// The identity of the first marker text in `run` (printable bytes that begin with the marker)
// that reads as one.
//
// Each marker's text runs to the end of the run, so the texts of one run are suffixes of one
// another, and a key's last value in the text of the marker at `at` is the run's last token of
// that key when it starts after the marker, or else the token the marker runs into ("ZEP-FWfw=1"
// holds fw=1). So the run is split once; each marker then costs a look at the bytes up to the
// next marker, and the whole search stays linear in the image.
std::optional<Firmware> identity_in_run(std::string_view run) {
    LastToken rev, fw, proto;
    for_each_key_value(run, [&](std::string_view key, std::string_view value) {
        LastToken* last = key == "rev" ? &rev : key == "fw" ? &fw : key == "proto" ? &proto : nullptr;
        if (last) *last = LastToken{static_cast<std::size_t>(key.data() - run.data()), value};
    });
    // The run's last fw and proto values, read once.
    const std::optional<Version> last_version = fw.start != std::string_view::npos ? parse_version(fw.value) : std::nullopt;
    const std::optional<std::uint32_t> last_protocol =
        proto.start != std::string_view::npos ? parse_unsigned_decimal32(proto.value) : std::nullopt;

    for (std::size_t at = 0; at != std::string_view::npos; at = run.find(marker, at + marker.size())) {
        const std::size_t after = at + marker.size();
        const std::string_view rest = run.substr(after);
        // Whether the run's last token of a key lies in this marker's text as a whole token.
        const auto in_text = [after](const LastToken& last) {
            return last.start != std::string_view::npos && last.start >= after;
        };
        // The value of `key` in the token the marker runs into, when the token is that key's.
        const auto own_value = [&rest](std::string_view key) -> std::optional<std::string_view> {
            if (rest.size() <= key.size() || !rest.starts_with(key) || rest[key.size()] != '=') return std::nullopt;
            return rest.substr(key.size() + 1);
        };
        std::optional<Version> version = last_version;
        if (!in_text(fw)) {
            const auto value = own_value("fw");
            const auto digits = value ? number_token(*value) : std::nullopt;
            version = digits ? parse_version(*digits) : std::nullopt;
        }
        if (!version) continue;
        std::optional<std::uint32_t> protocol = last_protocol;
        if (!in_text(proto)) {
            const auto value = own_value("proto");
            const auto digits = value ? number_token(*value) : std::nullopt;
            protocol = digits ? parse_unsigned_decimal32(*digits) : std::nullopt;
        }
        if (!protocol) continue;
        std::optional<std::string_view> hardware_rev;
        if (in_text(rev))
            hardware_rev = rev.value;
        else if (const auto value = own_value("rev"))
            hardware_rev = value->substr(0, value->find(' '));  // once: a marker with a rev ends the search
        if (hardware_rev) return Firmware{std::string(*hardware_rev), *version, *protocol};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Firmware> find_identity(std::string_view image) {
    std::size_t from = 0;
    while (image.size() - from >= marker.size()) {
        const std::size_t at = image.find(marker, from);
        if (at == std::string_view::npos) return std::nullopt;
        std::size_t end = at;
        while (end < image.size() && printable(image[end])) ++end;
        if (auto firmware = identity_in_run(image.substr(at, end - at))) return firmware;
        from = end;
    }
    return std::nullopt;
}

std::string uf2_damaged_text(std::uint64_t block) {
    return "The firmware file is damaged at block " + std::to_string(block) + ".";
}

Result<FirmwareImage> read_uf2(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n == 0 || n % uf2_block_size != 0) return fail(uf2_not_blocks_text);
    const std::uint64_t block_count = n / uf2_block_size;

    std::vector<KeptBlock> kept;
    kept.reserve(static_cast<std::size_t>(block_count));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::uint64_t t = 0; t < block_count; ++t) {
        const unsigned char* block = data + t * uf2_block_size;
        if (le32(block) != uf2_magic_start0 || le32(block + 4) != uf2_magic_start1 ||
            le32(block + 508) != uf2_magic_end)
            return fail(t == 0 ? std::string(uf2_not_uf2_text) : uf2_damaged_text(t));
        const std::uint32_t flags = le32(block + 8);
        if (flags & uf2_flag_not_main_flash) continue;
        if (!(flags & uf2_flag_family_present) || le32(block + 28) != uf2_family_rp2040)
            return fail(uf2_other_processor_text);
        const std::uint32_t address = le32(block + 12);
        const std::uint32_t size = le32(block + 16);
        if (size < 1 || size > uf2_max_payload || le32(block + 20) != t || le32(block + 24) != block_count)
            return fail(uf2_damaged_text(t));
        if (address < firmware_window_start ||
            static_cast<std::uint64_t>(address) + size > static_cast<std::uint64_t>(firmware_window_end))
            return fail(uf2_outside_window_text);
        kept.push_back(KeptBlock{address, size, bytes.data() + t * uf2_block_size + 32});
    }
    if (kept.empty()) return fail(uf2_no_program_text);

    // Files list their blocks in address order almost always; sort only when they do not.
    const auto by_address = [](const KeptBlock& a, const KeptBlock& b) { return a.address < b.address; };
    if (!std::is_sorted(kept.begin(), kept.end(), by_address)) std::stable_sort(kept.begin(), kept.end(), by_address);
    if (kept.front().address != firmware_window_start) return fail(uf2_not_at_start_text);

    std::string image;
    image.reserve(kept.size() * 256);
    for (const KeptBlock& block : kept) {
        const std::size_t offset = block.address - firmware_window_start;
        if (offset < image.size()) return fail(uf2_overlap_text);
        if (offset > image.size()) image.resize(offset, '\xFF');
        image.append(block.payload, block.size);
    }

    const auto firmware = find_identity(image);
    if (!firmware) return fail(uf2_no_marker_text);
    FirmwareImage result;
    result.firmware = *firmware;
    result.size = static_cast<std::uint32_t>(image.size());
    result.blocks = static_cast<std::uint32_t>(kept.size());
    result.file_size = n;
    return result;
}

Result<std::string> load_firmware_file(const std::filesystem::path& path) {
    return read_regular_file(path, max_firmware_file_bytes, firmware_file_too_large_text);
}

void serialize_firmware_image(JsonWriter& out, const FirmwareImage& image) {
    out.begin_object().key("firmware");
    serialize_firmware(out, image.firmware);
    out.member("size", image.size).member("blocks", image.blocks).member("file_size", image.file_size).end_object();
}

}  // namespace skyvane
