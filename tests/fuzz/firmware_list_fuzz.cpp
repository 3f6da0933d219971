// Fuzz target: the published firmware list as the site or the saved copy gives it. Whatever the
// bytes, the reader answers a list or one of its two messages, and every entry it keeps is usable
// and gets a file name that stays inside the Firmware folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firmware/firmware_list.hpp"

using namespace skyvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto list = parse_firmware_list(bytes);
    if (!list) {
        if (list.error() != firmware_list_unreadable_text && list.error() != firmware_list_newer_text) std::abort();
        return 0;
    }
    for (const Entry& entry : list->firmware) {
        if (!entry_is_usable(entry)) std::abort();
        const std::string name = cached_firmware_name(entry);
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) std::abort();
        if (!newest_entry_for_board(list->firmware, entry.board)) std::abort();
        (void)url_on_host("https://tarnwick.com/zep/firmware.json", entry.url);
    }
    return 0;
}
