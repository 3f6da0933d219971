// Fuzz target: UF2 firmware files. The first byte picks how the rest is taken:
//   bit 0 clear: the rest is the file as it stands;
//   bit 0 set:   the rest is padded to whole 512-byte blocks and each block gets its magic
//                numbers stamped in (bit 1 also stamps the family flag and the RP2040 family,
//                bit 2 also the block numbers and count), so the deeper checks, the assembly
//                and the marker search see many inputs.
// A file that reads must give a consistent record, and reading it again gives the same. The
// marker search, run on the input itself as an image, gives what every marker's text read on
// its own gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/uf2.hpp"
#include "core/json_writer.hpp"
#include "firmware/uf2_builder.hpp"

namespace {

using namespace skyvane;

void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 1) {
        file.resize((file.size() + uf2_block_size - 1) / uf2_block_size * uf2_block_size, '\0');
        const std::size_t blocks = file.size() / uf2_block_size;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = b * uf2_block_size;
            put_le32(file, at, uf2_magic_start0);
            put_le32(file, at + 4, uf2_magic_start1);
            put_le32(file, at + 508, uf2_magic_end);
            if (mode & 2) {
                put_le32(file, at + 8, get_le32(file, at + 8) | uf2_flag_family_present);
                put_le32(file, at + 28, uf2_family_rp2040);
            }
            if (mode & 4) {
                put_le32(file, at + 20, static_cast<std::uint32_t>(b));
                put_le32(file, at + 24, static_cast<std::uint32_t>(blocks));
            }
        }
    }

    if (find_identity(file) != test::identity_marker_by_marker(file)) std::abort();

    const Result<FirmwareImage> image = read_uf2(file);
    if (!image.ok()) {
        if (image.error().empty()) std::abort();
        return 0;
    }
    if (image->file_size != file.size() || image->blocks == 0 || image->blocks > file.size() / uf2_block_size ||
        image->size == 0 || image->size > firmware_window_end - firmware_window_start)
        std::abort();
    const Result<FirmwareImage> again = read_uf2(file);
    if (!again.ok() || !(*again == *image)) std::abort();
    JsonWriter out;
    serialize_firmware_image(out, *image);
    if (out.text().empty()) std::abort();
    return 0;
}
