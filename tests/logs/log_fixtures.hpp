#pragma once
// Small fixtures of the log command tests: a service with a scripted board connected, and
// flights written as records.
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/connection.hpp"
#include "board/raw_record.hpp"
#include "app/service.hpp"
#include "support/recording_host.hpp"

namespace skyvane::test {

inline Ident test_ident(std::string serial = "51A0B0A2D00C0FFE") {
    Ident ident;
    ident.firmware.hardware_rev = "B";
    ident.firmware.version = Version{0, 3, 0};
    ident.firmware.protocol = 2;
    ident.serial = std::move(serial);
    return ident;
}

// A service whose connection slot holds `link` as a board on port "COM7".
inline std::shared_ptr<Service> service_with_board(const std::filesystem::path& documents,
                                                   std::unique_ptr<LineLink> link, Ident ident = test_ident()) {
    auto svc = make_service(documents, std::nullopt);
    auto connection = std::make_unique<BoardConnection>();
    connection->port = "COM7";
    connection->ident = std::move(ident);
    connection->link = std::move(link);
    svc->connection.connection = std::move(connection);
    return svc;
}

// Records of one recording: a header at `t0`, then samples 14 ms apart. Sample i is in
// `state(i)` with the jumper fitted (out on the last), a valid reading unless every 7th.
struct FlightPlan {
    std::uint32_t t0 = 1000;
    std::size_t samples = 10;
    std::uint8_t protocol = 2;
};

inline std::vector<RawRecord> flight_records(const FlightPlan& plan) {
    std::vector<RawRecord> records;
    records.push_back(
        make_raw_record(plan.t0, 0x0300, static_cast<std::uint16_t>(plan.protocol << 8), 220, 120, 20, 30, 1u << 5));
    for (std::size_t i = 0; i < plan.samples; ++i) {
        const double turn = static_cast<double>(i) * 0.3;
        const auto by = static_cast<std::int16_t>(std::lround(400 * std::cos(turn)));
        const auto bz = static_cast<std::int16_t>(std::lround(400 * std::sin(turn)));
        const std::uint8_t state = i < plan.samples / 3 ? 1 : i < plan.samples / 2 ? 2 : i == plan.samples / 2 ? 3 : 4;
        const bool last = i + 1 == plan.samples;
        const bool valid = i % 7 != 3;
        const auto flags = static_cast<std::uint8_t>(state | (last ? 0 : 0x08) | (valid ? 0x10 : 0));
        records.push_back(make_raw_record(plan.t0 + 50 + static_cast<std::uint32_t>(i) * 14, 300,
                                          static_cast<std::uint16_t>(by), static_cast<std::uint16_t>(bz),
                                          static_cast<std::uint16_t>(9000 + 3 * i), 79, 78, flags));
    }
    return records;
}

// `n` records of short recordings one after the other (the last one cut off at `n`).
inline std::vector<RawRecord> records_of_flights(std::size_t n) {
    std::vector<RawRecord> records;
    while (records.size() < n) {
        auto flight = flight_records({static_cast<std::uint32_t>(1000 + records.size() * 20), 400, 2});
        records.insert(records.end(), flight.begin(), flight.end());
    }
    records.resize(n);
    return records;
}

}  // namespace skyvane::test
