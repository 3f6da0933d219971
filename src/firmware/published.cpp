/*
 * Builds the offer of published firmware, one image per board revision, and installs a kept image.
 * published_task fetches the firmware list when asked and otherwise falls back to the kept copy.
 * For each revision's newest entry, offer_for prefers a kept image that passes
 * check_published_firmware, and it downloads, checks and saves an image only when the list came
 * from the site. Problems pass through note, so only the first is reported, and whatever offers
 * could be built are still returned. install_published_task uses no network: it rereads the kept
 * list and image and repeats the checks before handing the bytes over.
 */
#include "firmware/published.hpp"

#include <algorithm>

#include "firmware/fetch_capped.hpp"
#include "firmware/installer.hpp"
#include "firmware/published_check.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_kept = "not kept";

// The first problem counts; later ones are dropped.
void note(PublishedReply& reply, std::string problem) {
    if (!reply.problem) reply.problem = std::move(problem);
}

// Reads a kept file, passing `limit` on to read_regular_file; every failure becomes nullopt, so
// callers treat a missing file and an unreadable one alike.
std::optional<std::string> read_kept(const fs::path& path, std::uint64_t limit) {
    auto bytes = read_regular_file(path, limit, not_kept);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

// The list last saved in `folder`, or nullopt when it is absent, unreadable or no longer parses;
// the parse error is dropped, so each caller reports its own message.
std::optional<Manifest> read_kept_list(const fs::path& folder) {
    const auto bytes = read_kept(folder / firmware_list_file_name, firmware_list_cap);
    if (!bytes) return std::nullopt;
    auto list = parse_firmware_list(*bytes);
    if (!list) return std::nullopt;
    return std::move(list).value();
}

// The board revisions of the list, each once as written (B and b are two), in the order they
// first appear.
std::vector<std::string> board_revisions(const std::vector<Entry>& entries) {
    std::vector<std::string> boards;
    for (const auto& entry : entries)
        if (std::find(boards.begin(), boards.end(), entry.board) == boards.end()) boards.push_back(entry.board);
    return boards;
}

// The offer for one revision, or nothing (with the problem noted).
std::optional<PublishedFirmware> offer_for(const FirmwareSite& site, const NetworkSettings& network, const Entry& entry,
                                           const fs::path& folder,
                                           bool from_site, PublishedReply& reply) {
    // Protocol 3 and above is refused before anything is read or fetched, so such an entry never
    // costs a download.
    if (entry.protocol >= 3) {
        note(reply, needs_newer_skyvane_text(entry));
        return std::nullopt;
    }
    // The host check also comes before the kept copy is looked at, so a list that now points
    // elsewhere stops offers of images saved earlier as well.
    if (!url_on_host(site.list_url, entry.url)) {
        note(reply, other_site_text(entry));
        return std::nullopt;
    }
    const fs::path image_path = folder / cached_firmware_name(entry);
    // A kept copy that passes every check is offered without touching the network, even when the
    // list came from the site; one that fails is ignored and replaced below when a download is
    // allowed.
    if (const auto kept = read_kept(image_path, entry.size)) {
        if (auto image = check_published_firmware(entry, *kept, site.public_key))
            return build_published_firmware(entry, folder, *image);
    }
    // When the list was not fetched in this run (not asked, or the fetch or parse failed), nothing
    // is downloaded and only a good kept copy can be offered.
    if (!from_site) {
        note(reply, no_good_copy_text(entry));
        return std::nullopt;
    }
    auto bytes = fetch_capped(entry.url, entry.size, network);
    if (!bytes) {
        note(reply, bytes.error());
        return std::nullopt;
    }
    auto image = check_published_firmware(entry, *bytes, site.public_key);
    if (!image) {
        note(reply, image.error());
        return std::nullopt;
    }
    // A failed save drops the offer even though the bytes passed, so each offer names a file whose
    // checked bytes were read or written in this run.
    if (auto saved = save_file_atomically(image_path, *bytes); !saved) {
        note(reply, saved.error());
        return std::nullopt;
    }
    return build_published_firmware(entry, folder, *image);
}

}  // namespace

std::string needs_newer_skyvane_text(const Entry& entry) {
    return "Firmware " + entry.firmware + " for ZEP rev " + entry.board +
           " is on the maker's web site, but it needs a newer Skyvane than this one. Update Skyvane first.";
}

std::string other_site_text(const Entry& entry) {
    return "The firmware list sends Skyvane to another site for firmware " + entry.firmware + " for ZEP rev " +
           entry.board + ". That is refused.";
}

std::string no_good_copy_text(const Entry& entry) {
    return "Firmware " + entry.firmware + " for ZEP rev " + entry.board +
           " is listed, but there is no good copy of it on this computer yet.";
}

std::string no_local_firmware_error(std::string_view board) {
    return "There is no firmware from the maker's web site for ZEP rev " + std::string(board) +
           " on this computer. Check again on the Firmware page, or choose a firmware file.";
}

fs::path firmware_folder(const fs::path& documents) { return board_folder(documents) / "Firmware"; }

PublishedFirmware build_published_firmware(const Entry& entry, const fs::path& folder, const FirmwareImage& image) {
    PublishedFirmware offer;
    offer.board = entry.board;
    offer.image = image;
    offer.name = cached_firmware_name(entry);
    offer.folder = decode_utf8_lossy(folder.native());
    offer.published = entry.published;
    offer.notes = entry.notes;
    return offer;
}

PublishedReply published_task(const fs::path& documents, const std::optional<FirmwareSite>& site,
                              const NetworkSettings& network, bool ask) {
    PublishedReply reply;
    if (!site) {
        note(reply, no_firmware_site_text);
        return reply;
    }
    const fs::path folder = firmware_folder(documents);
    // Saves that ended with their process left their temporary files behind.
    remove_stale_temporaries(folder, "json");
    remove_stale_temporaries(folder, "uf2");
    std::optional<Manifest> list;
    if (ask) {
        auto fetched = fetch_capped(site->list_url, firmware_list_cap, network);
        if (!fetched) {
            note(reply, fetched.error());
        } else if (auto parsed = parse_firmware_list(*fetched); !parsed) {
            note(reply, parsed.error());
        } else {
            list = std::move(parsed).value();
            // from_site becomes true only once the fetched list parses, and it alone lets
            // offer_for download images.
            reply.from_site = true;
            // A failed save is noted, but the fetched list is still used for this run; a later run
            // without the site falls back to whatever list was saved before.
            if (auto saved = save_file_atomically(folder / firmware_list_file_name, *fetched); !saved)
                note(reply, saved.error());
        }
    }
    // A kept list stands in when none was fetched; if none can be read either, the reply has no
    // offers and at most the first problem.
    if (!list) list = read_kept_list(folder);
    if (!list) return reply;

    for (const auto& board : board_revisions(list->firmware)) {
        const Entry* entry = newest_entry_for_board(list->firmware, board);
        // A revision whose image would overwrite an earlier one's saved file is left unused, unreported.
        if (!entry || saved_name_taken_earlier(list->firmware, *entry)) continue;
        if (auto offer = offer_for(*site, network, *entry, folder, reply.from_site, reply)) reply.offers.push_back(std::move(*offer));
    }
    return reply;
}

std::string serialize_published_reply(const PublishedReply& reply) {
    JsonWriter out(256 + 512 * reply.offers.size());
    out.begin_object().key("from_site").value(reply.from_site).key("offers").begin_array();
    for (const auto& offer : reply.offers) {
        out.begin_object().key("board").value(offer.board).key("image");
        serialize_firmware_image(out, offer.image);
        out.key("name").value(offer.name).key("folder").value(offer.folder);
        out.key("published").value(offer.published).key("notes").value(offer.notes);
        out.end_object();
    }
    out.end_array().key("problem").value(reply.problem).end_object();
    return out.take();
}

// Only kept files are used, so a board can be installed offline once published_task has saved its
// image.
Result<ConnectionSummary> install_published_task(const fs::path& documents, const std::optional<FirmwareSite>& site,
                                                 const std::string& board, const PublishedInstaller& install) {
    if (!site) return fail(no_firmware_site_text);
    const fs::path folder = firmware_folder(documents);
    const auto list = read_kept_list(folder);
    if (!list) return fail(no_local_firmware_error(board));
    const Entry* entry = newest_entry_for_board(list->firmware, board);
    // The entry is chosen as published_task chooses it, and the protocol and host checks below
    // repeat offer_for's, so an entry refused there is refused here too.
    if (!entry || saved_name_taken_earlier(list->firmware, *entry)) return fail(no_local_firmware_error(board));
    if (entry->protocol >= 3) return fail(needs_newer_skyvane_text(*entry));
    if (!url_on_host(site->list_url, entry->url)) return fail(other_site_text(*entry));
    const auto bytes = read_kept(folder / cached_firmware_name(*entry), entry->size);
    if (!bytes) return fail(no_local_firmware_error(board));
    // The kept bytes are checked again with the site's current key, so a file changed on disk
    // since it was saved is refused before install.
    if (auto image = check_published_firmware(*entry, *bytes, site->public_key); !image)
        return fail(std::move(image).take_error());
    return install(*bytes);
}

}  // namespace skyvane
