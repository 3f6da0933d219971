#include "board/ports.hpp"

#include <gtest/gtest.h>

#include "board/board_test_support.hpp"

namespace skyvane {
namespace {

using Kind = SerialPortRecord::Kind;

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

const char* const sim_line = "sim|Simulated board (no hardware needed)|-\n";

TEST(PortList, LabelsAndOrder) {
    struct Case {
        const char* name;
        std::vector<SerialPortRecord> records;
        std::string entries;
    };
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

TEST(PortList, TheMachinesPortsEndWithTheSimulatedBoard) {
    const auto entries = list_serial_ports();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries_text({entries.back()}), sim_line);
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        EXPECT_NE(entries[i].name, "");
        EXPECT_TRUE(entries[i].label.starts_with(entries[i].name + " (")) << entries[i].label;
    }
}

TEST(PortsReply, JsonForm) {
    PortsReply reply;
    reply.ports = label_ports({usb("COM10", 0x2E8A, 0x000A, "a \"quoted\" name")});
    EXPECT_EQ(ports_reply_json(reply),
              R"J({"ports":[{"name":"COM10","label":"COM10 (ZEP board)","likely":true},)J"
              R"J({"name":"sim","label":"Simulated board (no hardware needed)","likely":false}],)J"
              R"J("bootloader":[],"connected":null})J");

    reply.ports = label_ports({});
    reply.bootloader = {"/media/pilot/RPI-RP2", "E:\\", "sim:"};
    reply.connected = ConnectionSummary{"sim", Ident{Firmware{"B", {0, 3, 0}, 2}, "51A0B0A2D00C0FFE"}, std::nullopt,
                                        StoredCalibration{false, {0, 0, 0}}};
    EXPECT_EQ(ports_reply_json(reply),
              R"J({"ports":[{"name":"sim","label":"Simulated board (no hardware needed)","likely":false}],)J"
              R"J("bootloader":["/media/pilot/RPI-RP2","E:\\","sim:"],)J"
              R"J("connected":{"port":"sim","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,)J"
              R"J("patch":0},"protocol":2},"serial":"51A0B0A2D00C0FFE"},"note":null,)J"
              R"J("calibration":{"set":false,"bias":[0,0,0]}}})J");
}

TEST(PortsReply, BootDrivePathsAsText) {
    const std::vector<BootDrive> drives = {{"/media/pilot/RPI-RP2", true}, {"/media/b\xe9" "ad", true}, {"sim:", false}};
    EXPECT_EQ(bootloader_paths(drives),
              (std::vector<std::string>{"/media/pilot/RPI-RP2", "/media/b\xEF\xBF\xBD" "ad", "sim:"}));
}

TEST(PortsCommand, CopiesTheOpenConnectionsSummary) {
    auto svc = make_service("/nonexistent", std::nullopt);
    const Reply none = ports_body(*svc);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->ends_with(R"(,"connected":null})")) << *none;

    auto state = std::make_shared<test::ScriptedLink::State>();
    auto connection = std::make_unique<BoardConnection>();
    connection->port = "/dev/ttyACM0";
    connection->ident = Ident{Firmware{"B", {0, 3, 0}, 3}, "S"};
    connection->link = std::make_unique<test::ScriptedLink>(state);
    svc->connection.connection = std::move(connection);
    const Reply some = ports_body(*svc);
    ASSERT_TRUE(some.ok());
    EXPECT_TRUE(some->ends_with(
        R"(,"connected":{"port":"/dev/ttyACM0","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,)"
        R"("minor":3,"patch":0},"protocol":3},"serial":"S"},"note":"This board's firmware (0.3.0) is newer than )"
        R"(this copy of Skyvane understands. Update Skyvane.","calibration":null}})"))
        << *some;
    EXPECT_TRUE(state->sent.empty()) << "ports never talks to the board";
    EXPECT_EQ(state->reads, 0);
}

}  // namespace
}  // namespace skyvane
