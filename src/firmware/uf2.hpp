#pragma once
// UF2 firmware files: whether a file is firmware for the ZEP board, and which firmware it carries.
//
// A UF2 file is a sequence of 512-byte blocks, each naming a flash address and carrying up to
// 476 payload bytes. The reader checks every block, assembles the flash image the kept blocks
// describe (gaps as erased flash, 0xFF) and reads the board identity text that starts with the
// marker "ZEP-FW" inside it. It keeps no byte of the file or of the image.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_records.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace skyvane {

inline constexpr std::size_t uf2_block_size = 512;
inline constexpr std::uint32_t uf2_magic_start0 = 0x0A324655;
inline constexpr std::uint32_t uf2_magic_start1 = 0x9E5D5157;
inline constexpr std::uint32_t uf2_magic_end = 0x0AB16F30;
inline constexpr std::uint32_t uf2_flag_not_main_flash = 0x00000001;
inline constexpr std::uint32_t uf2_flag_family_present = 0x00002000;
inline constexpr std::uint32_t uf2_family_rp2040 = 0xE48BFF56;
inline constexpr std::uint32_t uf2_max_payload = 476;

// The flash firmware may write: from where the RP2040 maps its flash up to the board's
// calibration and flight log.
inline constexpr std::uint32_t firmware_window_start = 0x10000000;
inline constexpr std::uint32_t firmware_window_end = 0x10BFF000;

// The largest file load_firmware_file reads (32 MiB).
inline constexpr std::uint64_t max_firmware_file_bytes = 32ull << 20;

struct FirmwareImage {
    Firmware firmware;            // the identity read from the image's marker text
    std::uint32_t size = 0;       // bytes of the assembled image, from the window's start
    std::uint32_t blocks = 0;     // main-flash blocks kept
    std::uint64_t file_size = 0;  // bytes of the UF2 file
    bool operator==(const FirmwareImage&) const = default;
};

// Checks the file block by block and reads its identity; the first problem found ends the
// reading with its message.
Result<FirmwareImage> read_uf2(std::string_view bytes);

// The identity of the first marker text in a flash image that reads as one: the text from a
// "ZEP-FW" up to the first byte outside 0x20 to 0x7E, read by parse_ident_line. Linear in the
// image, however many markers it holds.
std::optional<Firmware> find_identity(std::string_view image);

// Reads a firmware file the user named: only a regular file (no link, folder, FIFO or device)
// of at most 32 MiB. "Could not read {}: {}" or "That file is too large to be ZEP firmware.".
Result<std::string> load_firmware_file(const std::filesystem::path& path);

// {"firmware":{...},"size":N,"blocks":N,"file_size":N}
void serialize_firmware_image(JsonWriter& out, const FirmwareImage& image);

inline constexpr const char* uf2_not_blocks_text =
    "This is not a firmware file: a UF2 file is made of 512-byte blocks.";
inline constexpr const char* uf2_not_uf2_text = "This is not a firmware file (UF2).";
inline constexpr const char* uf2_other_processor_text =
    "This firmware file is for another processor, not the RP2040 on the ZEP board.";
inline constexpr const char* uf2_outside_window_text =
    "This firmware file writes outside the part of the flash kept for firmware. It would overwrite the "
    "board's calibration or its flight log, so it is refused.";
inline constexpr const char* uf2_no_program_text = "The firmware file holds no program.";
inline constexpr const char* uf2_not_at_start_text = "The firmware file does not start at the beginning of the flash.";
inline constexpr const char* uf2_overlap_text = "The firmware file writes the same part of the flash twice.";
inline constexpr const char* uf2_no_marker_text =
    "This is firmware for an RP2040, but not for the ZEP board: it does not carry the ZEP marker.";
inline constexpr const char* firmware_file_too_large_text = "That file is too large to be ZEP firmware.";

// "The firmware file is damaged at block {}."
std::string uf2_damaged_text(std::uint64_t block);

}  // namespace skyvane
