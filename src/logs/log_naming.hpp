#pragma once
// The names new log files get in the library.
#include <cstdint>
#include <string>
#include <string_view>

namespace skyvane {

// The first eight ASCII letters and digits of the serial number, in order and with their
// case, or "board" when it has none.
std::string serial_tag(std::string_view serial);

// "2024-05-01 123045 51A0B0A2.zeplog" from the download time "2024-05-01T12:30:45Z" and the
// serial number; "log {tag}.zeplog" when the time does not hold exactly 14 digits.
std::string log_file_name(std::string_view downloaded, std::string_view serial);

// The n-th name to try for a new log: the name itself for n = 1, "{stem} ({n}).zeplog"
// from n = 2 on, the stem being the name without its ".zeplog".
std::string numbered_log_file_name(const std::string& name, std::uint64_t n);

}  // namespace skyvane
