#pragma once
// The loopback HTTPS server of the firmware tests (https_server.py) with a certificate made by
// openssl for localhost and 127.0.0.1, signed by a throw-away authority whose certificate the
// fetches are given as their extra trusted certificate. The server stops when this object goes
// (its input closes), or by itself after five minutes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

extern char** environ;

namespace skyvane::test {

// An authority and a server certificate for localhost / 127.0.0.1, made once per test process.
class TestCertificates {
public:
    static const TestCertificates& get() {
        static const TestCertificates made;
        return made;
    }
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    std::filesystem::path cert_file() const { return dir_.path() / "server.pem"; }
    std::filesystem::path key_file() const { return dir_.path() / "server.key"; }

private:
    TestCertificates() {
        const std::string d = "'" + dir_.path().string() + "'";
        const std::string script =
            "set -e; cd " + d +
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=Skyvane-test-CA"
            " -keyout ca.key -out ca.pem"
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout server.key"
            " -out server.csr"
            "; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf"
            " -out server.pem";
        const std::string command = "bash -c \"" + script + "\" >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the certificates");
    }
    TempDir dir_;
};

class HttpsServer {
public:
    // Serves the test paths, and files under `root` when one is given.
    explicit HttpsServer(const std::filesystem::path& root = {}) {
        const auto& certs = TestCertificates::get();
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(SKYVANE_SOURCE_DIR) + "/tests/firmware/https_server.py";
        std::string cert = certs.cert_file().string(), key = certs.key_file().string(), dir = root.string();
        std::string python = "python3";
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), cert.data(), key.data(),
                        root.empty() ? nullptr : dir.data(), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (spawned != 0) throw std::runtime_error("python3 could not be started");
        FILE* from = ::fdopen(out[0], "r");
        char line[64] = {};
        if (!from || !std::fgets(line, sizeof line, from) || std::sscanf(line, "port %d", &port_) != 1)
            throw std::runtime_error("the test server did not start");
        std::fclose(from);
    }
    ~HttpsServer() { stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void stop() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    int port() const { return port_; }
    // https://localhost:PORT{path}
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    std::string ca_file() const { return TestCertificates::get().ca_file().string(); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that listens but never accepts: a connection is made and nothing answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (free again once the listener that had it closed).
inline int closed_port() {
    SilentListener gone;
    return gone.port();
}

}  // namespace skyvane::test
