#pragma once
// Writing a firmware file onto a board's boot drive as "ZEP.UF2".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "core/result.hpp"

namespace skyvane {

// Where long operations send their progress reports (a ProgressSink, or a test's recorder).
using ProgressCallback = std::function<void(const ProgressReport&)>;

inline constexpr const char* boot_drive_target_name = "ZEP.UF2";
inline constexpr std::size_t drive_copy_chunk_bytes = 32 * 1024;

// Writes `image` to "ZEP.UF2" in the drive's root folder (a mount point), replacing any file of
// that name but never following a link there. Each 32 KiB chunk is pushed through to the device
// before its "copy" report (done = whole percent written, total 100), so a failing device fails
// on the chunk it could not take. The boot loader restarts the board as soon as it has every
// block, so a failure once nine tenths of the image have been written is passed over, and so is
// one met only while pushing the whole last chunk through.
// Errors: "Could not write to the board's drive {}: {}" and
// "Copying the firmware stopped part way ({}%): {}. The board is still in its bootloader: choose Install again."
Outcome copy_to_drive(const std::string& root, std::string_view image, const ProgressCallback& progress);

}  // namespace skyvane
