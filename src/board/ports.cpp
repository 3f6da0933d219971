/*
 * Builds the list of ports the page offers. The libserialport listing is copied into plain
 * records, and each record gets a label and a likely flag from its transport and USB identity. The
 * entries are then sorted with likely ones first, and the simulated board is appended last.
 */
#include "board/ports.hpp"

#include <libserialport.h>

#include <algorithm>
#include <mutex>

#include "board/sim_link.hpp"
#include "core/text.hpp"

namespace skyvane {

std::vector<SerialPortRecord> enumerate_serial_ports() {
    std::vector<SerialPortRecord> records;
    sp_port** list = nullptr;
    // A failed listing yields an empty result.
    if (sp_list_ports(&list) != SP_OK) return records;
    for (sp_port** port = list; port && *port; ++port) {
        SerialPortRecord record;
        if (const char* name = sp_get_port_name(*port)) record.name = name;
        switch (sp_get_port_transport(*port)) {
            case SP_TRANSPORT_USB: {
                record.kind = SerialPortRecord::Kind::usb;
                int vendor = 0, product = 0;
                // The ids stay zero when the library cannot read them, and zero matches neither
                // constant, so such a port is never marked likely.
                if (sp_get_port_usb_vid_pid(*port, &vendor, &product) == SP_OK) {
                    record.vendor_id = static_cast<std::uint16_t>(vendor);
                    record.product_id = static_cast<std::uint16_t>(product);
                }
                if (const char* text = sp_get_port_usb_product(*port)) record.product = std::string(text);
                break;
            }
            case SP_TRANSPORT_BLUETOOTH:
                record.kind = SerialPortRecord::Kind::bluetooth;
                break;
            default:
                // The library does not tell PCI cards from other native ports; both read "serial port".
                record.kind = SerialPortRecord::Kind::other;
                break;
        }
        records.push_back(std::move(record));
    }
    // Names and product texts were copied into std::string above, so freeing the list here leaves
    // the records intact.
    sp_free_port_list(list);
    return records;
}

namespace {

struct KindText {
    std::string text;
    bool likely;
};

KindText kind_text(const SerialPortRecord& r) {
    switch (r.kind) {
        case SerialPortRecord::Kind::usb:
            // Only an exact match on both zep_usb_vendor and zep_usb_product marks a port likely;
            // otherwise the device's own product name is used when it gives one.
            if (r.vendor_id == zep_usb_vendor && r.product_id == zep_usb_product) return {"ZEP board", true};
            if (r.product) return {*r.product, false};
            return {"USB serial port", false};
        case SerialPortRecord::Kind::bluetooth:
            return {"Bluetooth", false};
        case SerialPortRecord::Kind::pci:
        case SerialPortRecord::Kind::other:
            break;
    }
    return {"serial port", false};
}

}  // namespace

std::vector<PortEntry> label_ports(const std::vector<SerialPortRecord>& records) {
    std::vector<PortEntry> entries;
    entries.reserve(records.size() + 1);
    for (const auto& record : records) {
        KindText kind = kind_text(record);
        entries.push_back(PortEntry{record.name, record.name + " (" + kind.text + ")", kind.likely});
    }
    // std::string compares as unsigned bytes: no case folding, no numeric order.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        // Likely entries sort ahead of the rest, then names compare byte by byte, so "COM10" sorts
        // before "COM2"; stable_sort keeps equal entries in the system's order.
        if (a.likely != b.likely) return a.likely;
        return a.name < b.name;
    });
    // This entry is added after sorting, so the simulated board is always last whatever the ports
    // are named.
    entries.push_back(PortEntry{std::string(sim_port_name), "Simulated board (no hardware needed)", false});
    return entries;
}

std::vector<PortEntry> list_serial_ports() { return label_ports(enumerate_serial_ports()); }

void serialize_port_entry(JsonWriter& out, const PortEntry& entry) {
    out.begin_object().member("name", entry.name).member("label", entry.label).member("likely", entry.likely).end_object();
}

}  // namespace skyvane
