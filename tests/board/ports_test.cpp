/*
 * Checks how serial port records become the port list a user picks from. label_ports gives each
 * record a name, a label made of the name plus a kind or description, and a likely flag. The cases
 * show likely boards sorted first, every other port after them in byte order of the name, and the
 * simulated board appended last. entries_text flattens a list into one text, so each case is a
 * single comparison whose failure shows the whole list.
 */
#include "board/ports.hpp"

#include <gtest/gtest.h>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"

namespace skyvane {
namespace {

using Kind = SerialPortRecord::Kind;

// A USB record carries vendor and product ids and an optional description; port() below gives
// every other kind zero ids and no description.
SerialPortRecord usb(std::string name, std::uint16_t vendor, std::uint16_t product,
                     std::optional<std::string> text = std::nullopt) {
    return SerialPortRecord{std::move(name), Kind::usb, vendor, product, std::move(text)};
}
SerialPortRecord port(std::string name, Kind kind) { return SerialPortRecord{std::move(name), kind, 0, 0, {}}; }

std::string entries_text(const std::vector<PortEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += e.name + "|" + e.label + "|" + (e.likely ? "likely" : "-") + "\n";
    return text;
}

// Every list ends with this entry, even when no record is given.
const char* const sim_line = "sim|Simulated board (no hardware needed)|-\n";

TEST(PortList, LabelsAndOrder) {
    struct Case {
        const char* name;
        std::vector<SerialPortRecord> records;
        std::string entries;
    };
    // COM10 sorts before COM3 because names compare by bytes ('1' < '3'), COM comes before COM1 as
    // its prefix, and upper case comes before lower case. In these cases the likely flag needs
    // both ids of the first cases, and such a board ignores its description. Other USB ports show
    // their description, even an empty one as "()".
    const Case cases[] = {
        {"no ports", {}, sim_line},
        {"ZEP board first",
         {port("COM3", Kind::other), usb("COM10", 0x2E8A, 0x000A)},
         std::string("COM10|COM10 (ZEP board)|likely\nCOM3|COM3 (serial port)|-\n") + sim_line},
        {"byte order, no numeric order",
         {port("COM3", Kind::pci), port("COM10", Kind::other)},
         std::string("COM10|COM10 (serial port)|-\nCOM3|COM3 (serial port)|-\n") + sim_line},
        {"two boards before every other port",
         {port("/dev/ttyS0", Kind::other), usb("COM4", 0x2E8A, 0x000A, "Other text"), usb("COM12", 0x2E8A, 0x000A)},
         std::string("COM12|COM12 (ZEP board)|likely\nCOM4|COM4 (ZEP board)|likely\n/dev/ttyS0|/dev/ttyS0 (serial "
                     "port)|-\n") +
             sim_line},
        {"other USB devices",
         {usb("/dev/ttyUSB0", 0x0403, 0x6001, "FT232R USB UART"), usb("/dev/ttyUSB1", 0x0403, 0x6001, ""),
          usb("/dev/ttyUSB2", 0x2E8A, 0x0005), usb("/dev/ttyUSB3", 0x1234, 0x000A, "ZEP")},
         std::string("/dev/ttyUSB0|/dev/ttyUSB0 (FT232R USB UART)|-\n/dev/ttyUSB1|/dev/ttyUSB1 ()|-\n"
                     "/dev/ttyUSB2|/dev/ttyUSB2 (USB serial port)|-\n/dev/ttyUSB3|/dev/ttyUSB3 (ZEP)|-\n") +
             sim_line},
        {"kinds",
         {port("/dev/rfcomm0", Kind::bluetooth), port("/dev/ttyS4", Kind::pci), port("/dev/ttyAMA0", Kind::other)},
         std::string("/dev/rfcomm0|/dev/rfcomm0 (Bluetooth)|-\n/dev/ttyAMA0|/dev/ttyAMA0 (serial port)|-\n"
                     "/dev/ttyS4|/dev/ttyS4 (serial port)|-\n") +
             sim_line},
        {"case and prefixes",
         {port("com1", Kind::other), port("COM1", Kind::other), port("COM", Kind::other), port("\xc3\xa9", Kind::other)},
         std::string("COM|COM (serial port)|-\nCOM1|COM1 (serial port)|-\ncom1|com1 (serial port)|-\n"
                     "\xc3\xa9|\xc3\xa9 (serial port)|-\n") +
             sim_line},
    };
    for (const auto& c : cases) EXPECT_EQ(entries_text(label_ports(c.records)), c.entries) << c.name;
}

// The machine's ports vary, so only the shape of the list is checked.
TEST(PortList, TheMachinesPortsEndWithTheSimulatedBoard) {
    const auto entries = list_serial_ports();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries_text({entries.back()}), sim_line);
    // The loop stops before the last entry, which is the simulated board.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        EXPECT_NE(entries[i].name, "");
        EXPECT_TRUE(entries[i].label.starts_with(entries[i].name + " (")) << entries[i].label;
    }
}

}  // namespace
}  // namespace skyvane
