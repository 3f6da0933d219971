#pragma once
// A loopback firmware site for the published-firmware tests: the HTTPS test server serving a
// folder whose zep/ holds the list and the signed fixture images, and a Service pointed at it.
#include <string>
#include <vector>

#include "firmware/firmware_fixtures.hpp"
#include "firmware/https_server.hpp"
#include "firmware/uf2_builder.hpp"
#include "firmware/update_fixtures.hpp"
#include "firmware/fetch_capped.hpp"
#include "firmware/published.hpp"
#include "app/service.hpp"

namespace skyvane::test {

// One list entry for a fixture image served by the site.
struct SiteImage {
    std::string file;  // fixture name, served as /zep/{file}
    std::string board = "B";
    std::string firmware = "0.3.0";
    std::uint32_t protocol = 2;
    std::string signature_file;  // default: {file}.minisig
    std::string url;             // default: the image on this site
    // An image the test made itself (not a fixture): its bytes and its signature text.
    std::string bytes;
    std::string signature;
};

class PublishedSite {
public:
    PublishedSite() : server_(root_.path()) {
        svc_ = make_service(documents_.path(), maker_key_text());
        svc_->firmware_site->list_url = list_url();
        svc_->network.extra_ca_file = server_.ca_file();
    }

    std::string list_url() const { return server_.url("/zep/firmware.json"); }
    std::string image_url(const std::string& file) const { return server_.url("/zep/" + file); }

    // Serves a list of these images (and the images themselves).
    void publish(const std::vector<SiteImage>& images, const std::string& head = R"("format":"tarnwick.zep.firmware","version":1)") {
        std::string entries;
        for (const auto& image : images) {
            const std::string bytes = image.bytes.empty() ? fixture(image.file) : image.bytes;
            write_file(root_.path() / "zep" / image.file, bytes);
            const std::string signature =
                !image.signature.empty() ? image.signature
                                         : signature_text(image.signature_file.empty() ? image.file + ".minisig"
                                                                                       : image.signature_file);
            if (!entries.empty()) entries += ",";
            entries += R"({"board":")" + image.board + R"(","firmware":")" + image.firmware + R"(","protocol":)" +
                       std::to_string(image.protocol) + R"(,"published":"2024-05-01","notes":"Notes for )" +
                       image.file + R"(","url":")" + (image.url.empty() ? image_url(image.file) : image.url) +
                       R"(","size":)" + std::to_string(bytes.size()) + R"(,"signature":")" + signature +
                       R"("})";
        }
        serve_list("{" + head + R"(,"firmware":[)" + entries + "]}");
    }
    void serve_list(const std::string& bytes) { write_file(root_.path() / "zep/firmware.json", bytes); }

    // The paths the server was asked for, in order.
    std::vector<std::string> requests() {
        const auto log = fetch_capped(server_.url("/requests"), 1 << 20, svc_->network);
        std::vector<std::string> paths;
        if (!log) return paths;
        std::size_t at = 0;
        while (at < log->size()) {
            const auto end = log->find('\n', at);
            const std::string line = log->substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind("/requests ", 0) != 0) paths.push_back(line.substr(0, line.find(' ')));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return paths;
    }

    void stop_server() { server_.stop(); }

    Service& svc() { return *svc_; }
    std::shared_ptr<Service> svc_handle() { return svc_; }
    std::filesystem::path folder() const { return firmware_folder(documents_.path()); }
    const std::filesystem::path& documents() const { return documents_.path(); }
    const HttpsServer& server() const { return server_; }

private:
    TempDir root_;
    TempDir documents_;
    HttpsServer server_;
    std::shared_ptr<Service> svc_;
};

// ZEP images a test makes for any revision and version, signed with a key of its own by the
// real minisign; the site's Service checks images with that key (so not the fixtures' own).
class SignedImages {
public:
    explicit SignedImages(PublishedSite& site) { site.svc().firmware_site->public_key = key_.public_key_text(); }

    // The image of `board` `version` (protocol 2), listed as such, served as made_{board}_{version}.uf2.
    SiteImage image(const std::string& board, const std::string& version) const {
        SiteImage made;
        made.file = "made_" + board + "_" + version + ".uf2";
        made.board = board;
        made.firmware = version;
        made.bytes = zep_uf2(Firmware{board, *parse_version(version), 2});
        const auto file = dir_.path() / made.file;
        write_file(file, made.bytes);
        made.signature = key_.sign(file);
        return made;
    }
    std::string key_text() const { return key_.public_key_text(); }

private:
    ReleaseKey key_;
    TempDir dir_;
};

}  // namespace skyvane::test
