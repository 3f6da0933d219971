#pragma once
// The records the board protocol speaks of: identity, firmware, status and stored calibration.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace skyvane {

// The magnetometer's two units: a count of the live STATUS field and of a stored bias, and a
// count of the field in a log record (four times as large).
inline constexpr double milligauss_per_count = 0.06103515625;    // 1000/16384
inline constexpr double milligauss_per_log_count = 0.244140625;  // 1000/4096

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    bool operator==(const Version&) const = default;
};

struct Firmware {
    std::string hardware_rev;
    Version version;
    std::uint32_t protocol = 0;
    bool operator==(const Firmware&) const = default;
};

struct Ident {
    Firmware firmware;
    std::string serial;
    bool operator==(const Ident&) const = default;
};

struct StoredCalibration {
    bool set = false;
    std::array<std::int32_t, 3> bias{};  // counts of 1000/16384 mG
    bool operator==(const StoredCalibration&) const = default;
};

enum class BoardState : std::uint8_t { safe = 0, qualify = 1, armed = 2, firing = 3, lockout = 4, fault = 5 };

enum class FaultKind : std::uint8_t {
    none = 0,
    magnetometer = 1,
    battery_low = 2,
    battery_high = 3,
    bank_high = 4,
    calibration = 5,
    not_calibrated = 6,
    pad = 7,
    unknown = 8,
};

struct BoardStatus {
    BoardState state = BoardState::safe;
    std::uint32_t battery_mv = 0;
    std::uint32_t bank_mv = 0;
    std::uint32_t match_mv = 0;
    bool jumper = false;
    std::optional<std::array<std::int32_t, 3>> field;
    FaultKind fault = FaultKind::none;
    std::uint64_t uptime_ms = 0;
    std::uint32_t log_used = 0;
    std::uint32_t log_capacity = 0;
    bool log_ok = true;
    std::optional<bool> calibrated;
};

}  // namespace skyvane
