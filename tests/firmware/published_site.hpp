#pragma once
// A loopback firmware site for the published-firmware tests: the HTTPS test server serving a
// folder whose zep/ holds the list and the signed fixture images, and a Service pointed at it.
#include <string>
#include <vector>

#include "firmware/firmware_fixtures.hpp"
#include "firmware/https_server.hpp"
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
            write_file(root_.path() / "zep" / image.file, fixture(image.file));
            const std::string signature =
                signature_text(image.signature_file.empty() ? image.file + ".minisig" : image.signature_file);
            if (!entries.empty()) entries += ",";
            entries += R"({"board":")" + image.board + R"(","firmware":")" + image.firmware + R"(","protocol":)" +
                       std::to_string(image.protocol) + R"(,"published":"2024-05-01","notes":"Notes for )" +
                       image.file + R"(","url":")" + (image.url.empty() ? image_url(image.file) : image.url) +
                       R"(","size":)" + std::to_string(fixture(image.file).size()) + R"(,"signature":")" + signature +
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

}  // namespace skyvane::test
