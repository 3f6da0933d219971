/*
 * Reads the Version, Firmware and Ident records through StrictReader. Each reader hands
 * read_record the record's name for messages, the member names, and a callback that reads the
 * member whose index it is given into a local record. read_ident calls read_firmware, which calls
 * read_version, all on the same reader, so nested records are read in place. The deserialize
 * functions run the same readers over a whole text through read_json.
 */
#include "board/board_records_json.hpp"

#include <array>

namespace skyvane {
namespace {

// A name's index is the number the matching callback switches on, so these arrays and the switch
// cases must change together.
constexpr std::array<std::string_view, 3> version_fields{"major", "minor", "patch"};
constexpr std::array<std::string_view, 3> firmware_fields{"hardware_rev", "version", "protocol"};
constexpr std::array<std::string_view, 2> ident_fields{"firmware", "serial"};

}  // namespace

Version read_version(StrictReader& reader) {
    Version v;
    reader.read_record(RecordShape{expecting_version, version_fields}, [&](std::size_t field) {
        switch (field) {
            case 0: v.major = reader.read_u32(); break;
            case 1: v.minor = reader.read_u32(); break;
            default: v.patch = reader.read_u32(); break;
        }
    });
    return v;
}

Firmware read_firmware(StrictReader& reader) {
    Firmware f;
    reader.read_record(RecordShape{expecting_firmware, firmware_fields}, [&](std::size_t field) {
        switch (field) {
            case 0: f.hardware_rev = reader.read_string(); break;
            case 1: f.version = read_version(reader); break;
            default: f.protocol = reader.read_u32(); break;
        }
    });
    return f;
}

Ident read_ident(StrictReader& reader) {
    Ident ident;
    reader.read_record(RecordShape{expecting_ident, ident_fields}, [&](std::size_t field) {
        if (field == 0)
            ident.firmware = read_firmware(reader);
        else
            ident.serial = reader.read_string();
    });
    return ident;
}

Result<Version> deserialize_version(std::string_view json) { return read_json<Version>(json, read_version); }
Result<Firmware> deserialize_firmware(std::string_view json) { return read_json<Firmware>(json, read_firmware); }
Result<Ident> deserialize_ident(std::string_view json) { return read_json<Ident>(json, read_ident); }

}  // namespace skyvane
