#pragma once
// The list of what could be connected to: serial ports, labelled and ordered (ZEP boards
// first, the simulated board last).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"

namespace skyvane {

// One serial port as the system lists it.
struct SerialPortRecord {
    enum class Kind { usb, pci, bluetooth, other };
    std::string name;
    Kind kind = Kind::other;
    std::uint16_t vendor_id = 0;   // USB only
    std::uint16_t product_id = 0;  // USB only
    std::optional<std::string> product;  // USB only, when the device names itself
};

struct PortEntry {
    std::string name;
    std::string label;
    bool likely = false;  // a ZEP board by its USB identity
};

inline constexpr std::uint16_t zep_usb_vendor = 0x2E8A;
inline constexpr std::uint16_t zep_usb_product = 0x000A;

// The system's serial ports, in its order; empty when the listing fails.
std::vector<SerialPortRecord> enumerate_serial_ports();
// Labels the records, sorts them (ZEP boards first, then by name byte by byte) and appends
// the simulated board.
std::vector<PortEntry> label_ports(const std::vector<SerialPortRecord>& records);
// label_ports(enumerate_serial_ports()). Never fails; touches no application state.
std::vector<PortEntry> list_serial_ports();

void serialize_port_entry(JsonWriter& out, const PortEntry& entry);

}  // namespace skyvane
