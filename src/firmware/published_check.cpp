/*
 * Runs the checks a published image must pass before it is kept, offered or installed, building
 * each refusal from published_image_label so every message names the list entry.
 */
#include "firmware/published_check.hpp"

#include "board/protocol.hpp"
#include "firmware/signature.hpp"

namespace skyvane {
namespace {

Error not_signed(const std::string& label, std::string_view reason) {
    return fail(label + " is not signed by Tarnwick: " + std::string(reason) + ". It is not used.");
}

}  // namespace

std::string published_image_label(const Entry& entry) {
    return "Firmware " + entry.firmware + " for ZEP rev " + entry.board + " from the maker's web site";
}

Result<FirmwareImage> check_published_firmware(const Entry& entry, std::string_view bytes, std::string_view key_text) {
    const std::string label = published_image_label(entry);
    // Length comes first, so bytes of any other size are refused before any signature work, with
    // both sizes in the message.
    if (bytes.size() != entry.size)
        return fail(label + " is " + std::to_string(bytes.size()) + " bytes long, not the " +
                    std::to_string(entry.size) + " the site lists. It is not used.");

    // Legacy signatures are refused; check_minisign_texts reports such a signature as mismatch.
    switch (check_minisign_texts(key_text, entry.signature, bytes, LegacySignatures::refuse)) {
        case SignatureVerdict::no_key: return not_signed(label, "this copy of Skyvane has no key to check it with");
        case SignatureVerdict::unreadable_signature: return not_signed(label, "its signature cannot be read");
        case SignatureVerdict::mismatch: return not_signed(label, "the signature does not match the file");
        case SignatureVerdict::good: break;
    }

    auto image = read_uf2(bytes);
    if (!image) return fail(label + " is signed, but Skyvane will not install it. " + image.error());

    const Firmware& inside = image->firmware;
    const auto listed = parse_version(entry.firmware);
    // An entry whose firmware text does not parse as a version is refused here too, as is an image
    // built for another revision or protocol.
    if (inside.hardware_rev != entry.board || !listed || inside.version != *listed ||
        inside.protocol != entry.protocol)
        return fail(label + " is not what the site lists: inside, the file says \"" + firmware_text(inside) +
                    "\". It is not used.");
    return image;
}

}  // namespace skyvane
