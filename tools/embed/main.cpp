// skyvane-embed: turns the page folder into a C++ table at build time.
//
//   skyvane-embed OUTPUT.cpp FUNCTION PAGE_DIR [--script NAME]...
//
// Every file of PAGE_DIR (hidden files aside) is stored brotli-compressed under its key "/name".
// The table is laid out for a constant-time lookup (see app/page_key_hash.hpp). Each --script
// that exists gets a script-src hash source, 'sha256-<Base64>', taken over its text with LF line
// ends, in the order given. The build fails when index.html is missing or when it names a local
// file that the folder does not hold. FUNCTION is the name of the generated accessor.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/page_key_hash.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string lf_form(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::string sha256_source(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Local files the document names in src= and href= attributes.
std::set<std::string> local_references(const std::string& html) {
    std::set<std::string> names;
    static const std::regex attribute(R"re(\b(?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)'))re", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
        std::string ref = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        ref = ref.substr(0, ref.find_first_of("?#"));
        if (ref.empty() || ref.find(':') != std::string::npos || ref.rfind("//", 0) == 0) continue;
        while (ref.rfind("./", 0) == 0) ref = ref.substr(2);
        if (!ref.empty() && ref[0] == '/') ref = ref.substr(1);
        if (!ref.empty()) names.insert(ref);
    }
    return names;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: skyvane-embed OUTPUT.cpp FUNCTION PAGE_DIR [--script NAME]...\n";
        return 2;
    }
    const fs::path output = argv[1];
    const std::string function = argv[2];
    const fs::path dir = argv[3];
    std::vector<std::string> scripts;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--script" && i + 1 < argc)
            scripts.emplace_back(argv[++i]);
        else {
            std::cerr << "skyvane-embed: unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    if (sodium_init() < 0) return 1;

    try {
        std::map<std::string, fs::path> files;  // key -> path, in key order
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = fs::relative(entry.path(), dir).generic_string();
            bool hidden = false;
            for (const auto& part : fs::path(relative)) hidden = hidden || part.string().front() == '.';
            if (hidden || relative.back() == '~') continue;
            files["/" + relative] = entry.path();
        }
        if (!files.count("/index.html")) {
            std::cerr << "skyvane-embed: " << (dir / "index.html").string() << " is missing\n";
            return 1;
        }
        bool missing = false;
        for (const auto& name : local_references(read_all(files["/index.html"]))) {
            if (!files.count("/" + name)) {
                std::cerr << "skyvane-embed: index.html loads " << name << ", which is missing from "
                          << dir.string() << "\n";
                missing = true;
            }
        }
        if (missing) return 1;
        if (files.size() > 60000) throw std::runtime_error("too many page files");

        std::vector<std::string> keys;
        for (const auto& [key, path] : files) keys.push_back(key);
        std::size_t slot_count = 8;
        while (slot_count < keys.size() * 2) slot_count *= 2;
        std::uint32_t seed = 0;
        std::vector<std::uint16_t> slots;
        for (;; ++seed) {
            slots.assign(slot_count, 0);
            bool clash = false;
            for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
                auto& slot = slots[skyvane::page_key_hash(seed, keys[i]) & (slot_count - 1)];
                clash = slot != 0;
                slot = static_cast<std::uint16_t>(i + 1);
            }
            if (!clash) break;
            if (seed == 100000) {
                seed = 0;
                slot_count *= 2;
            }
        }

        std::ostringstream cpp;
        cpp << "// Generated by skyvane-embed from " << dir.generic_string() << ". Do not edit.\n"
            << "#include \"app/page_files.hpp\"\n\nnamespace skyvane {\nnamespace {\n\n";
        std::size_t index = 0;
        std::vector<std::string> rows;
        for (const auto& [key, path] : files) {
            const std::string bytes = read_all(path);
            const std::string packed = compress(bytes);
            cpp << "const unsigned char file_" << index << "[] = {";
            for (std::size_t i = 0; i < packed.size(); ++i) {
                if (i % 24 == 0) cpp << "\n   ";
                cpp << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
            }
            cpp << "\n};\n\n";
            rows.push_back("    {" + c_string(key) + ", file_" + std::to_string(index) + ", sizeof file_" +
                           std::to_string(index) + ", " + std::to_string(bytes.size()) + "},\n");
            ++index;
        }
        cpp << "const PageFile files[] = {\n";
        for (const auto& row : rows) cpp << row;
        cpp << "};\n\nconst std::uint16_t slots[] = {";
        for (std::size_t i = 0; i < slots.size(); ++i) cpp << (i % 16 == 0 ? "\n   " : "") << ' ' << slots[i] << ',';
        cpp << "\n};\n\n";
        std::vector<std::string> hashes;
        for (const auto& name : scripts)
            if (files.count("/" + name)) hashes.push_back(sha256_source(lf_form(read_all(files["/" + name]))));
        cpp << "const std::string_view script_hashes[] = {";
        for (const auto& h : hashes) cpp << "\n    " << c_string(h) << ",";
        if (hashes.empty()) cpp << "\"\"";
        cpp << "\n};\n\n}  // namespace\n\n"
            << "const PageFileTable& " << function << "() {\n"
            << "    static const PageFileTable table{files, " << files.size() << ", slots, " << slots.size() << ", "
            << seed << "u, script_hashes, " << hashes.size() << "};\n"
            << "    return table;\n}\n\n}  // namespace skyvane\n";

        const std::string text = cpp.str();
        fs::create_directories(output.parent_path());
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + output.string());
    } catch (const std::exception& e) {
        std::cerr << "skyvane-embed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
