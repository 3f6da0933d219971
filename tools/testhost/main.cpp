// skyvane-testhost: the page and the commands over loopback HTTP, for browser tests.
// Not part of the application.
//
//   skyvane-testhost --documents DIR [--manual-clock] [--dialog PATH] [--fixture] [--idle-timeout-ms MS]
//                    [--firmware-site URL] [--ca-file FILE] [--public-key TEXT]
//                    [--update-feed URL] [--install-dir DIR] [--update-time-limit MS]  (common/test_site_options.hpp)
//
// Serves the embedded page files under the page's policy on 127.0.0.1 at a free port and
// injects the page's bridge (`window.skyvane` with invoke and listen): calls go out with fetch,
// answers and events come back in order on one event stream (an answer above 64 KiB by its key
// there, the page fetching it from GET /.skyvane/answer?channel=C&key=K). Prints "port N", "token T" and
// "ready", and serves until it is stopped by a signal. Every request must carry the token (the query "token=", the cookie set by a page
// request that had it, or the header X-Skyvane-Token). With --manual-clock, POST
// /.skyvane/clock?ms=N moves the simulated board's clock. --fixture serves the test fixture
// page instead and adds the test command `test_progress` {count, pad}, which sends that many
// "progress" events and then answers {"count": N}, with "pad": a text of `pad` x's when given.
// POST /.skyvane/bootloader restarts the simulated board into its boot loader.
// --idle-timeout-ms closes a connection that has not sent its request (or taken what it was
// sent) in that time, in place of 60 s.
#include <sodium.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/scripted_dialogs.hpp"
#include "board/sim_board.hpp"
#include "common/test_site_options.hpp"
#include "http_server.hpp"
#include "app/app_context.hpp"
#include "platform/memory.hpp"
#include "app/commands.hpp"
#include "app/page_bridge.hpp"
#include "core/progress.hpp"

namespace skyvane {
const PageFileTable& fixture_page_files();
}

namespace {

using namespace skyvane;
using testhost::HttpRequest;
using testhost::HttpResponse;
using testhost::Responder;

constexpr const char* bridge_path = "/.skyvane/bridge.js";

// The test host's transport of the page's bridge: calls go out with fetch on the page's channel,
// answers and events come back on its event stream.
constexpr const char* bridge_transport = R"JS(  let channel = null;
  const source = new EventSource("/.skyvane/events");
  let opened;
  const open = new Promise((resolve) => { opened = resolve; });
  source.addEventListener("hello", (e) => { channel = JSON.parse(e.data).channel; opened(); });
  // Answers and events are handed on in the order they came. A long answer does not come on the
  // stream: the page fetches it by the key that came in its place, and what came after it waits.
  let queue = Promise.resolve();
  const inOrder = (task) => { queue = queue.then(task).catch((err) => console.error(err)); };
  source.addEventListener("answer", (e) => {
    const m = JSON.parse(e.data);
    inOrder(async () => {
      let value = m.value;
      if (m.fetch !== undefined) {
        const r = await fetch("/.skyvane/answer?channel=" + channel + "&key=" + m.fetch);
        if (!r.ok) throw "The test host did not hand over answer " + m.id + " (" + r.status + ").";
        value = await r.json();
      }
      deliver(m.ok ? "resolve" : "reject", m.id, "", value);
    });
  });
  source.addEventListener("event", (e) => {
    const m = JSON.parse(e.data);
    inOrder(() => deliver("event", 0, m.name, m.payload));
  });
  const send = (message) => open.then(() => fetch("/.skyvane/invoke?channel=" + channel, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: message,
  })).then((r) => {
    if (!r.ok) throw "The test host refused the call (" + r.status + ").";
  });)JS";

// Answers longer than this are fetched by the page rather than sent on its event stream, which
// browsers take in slowly (a long flight's 24 MB took seconds).
constexpr std::size_t longest_streamed_answer = 64 * 1024;

// One page's event stream: answers to its calls and every event, in the order they happened,
// and the long answers waiting to be fetched, by key.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    std::map<std::uint64_t, std::string> long_answers;
    std::uint64_t next_key = 0;

    // Keeps a long answer for its fetch; returns its key.
    std::uint64_t keep(std::string answer) {
        std::lock_guard lock(mutex);
        long_answers[++next_key] = std::move(answer);
        return next_key;
    }
    // Hands over a kept answer once.
    std::optional<std::string> take(std::uint64_t key) {
        std::lock_guard lock(mutex);
        const auto it = long_answers.find(key);
        if (it == long_answers.end()) return std::nullopt;
        std::string answer = std::move(it->second);
        long_answers.erase(it);
        return answer;
    }
};

class Channels {
public:
    std::uint64_t open(std::shared_ptr<Channel> channel) {
        std::lock_guard lock(mutex_);
        const auto id = ++next_;
        channels_[id] = std::move(channel);
        return id;
    }
    void close(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        channels_.erase(id);
    }
    std::shared_ptr<Channel> find(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto it = channels_.find(id);
        return it == channels_.end() ? nullptr : it->second;
    }
    void to_one(const std::shared_ptr<Channel>& channel, const std::string& frame) {
        // Under the registry's lock, so no event can pass an answer queued before it.
        std::lock_guard lock(mutex_);
        push(*channel, frame);
    }
    bool to_all(const std::string& frame) {
        std::lock_guard lock(mutex_);
        for (auto& [id, channel] : channels_) push(*channel, frame);
        return true;
    }

private:
    static void push(Channel& channel, const std::string& frame) {
        std::lock_guard lock(channel.mutex);
        channel.frames.push_back(frame);
        channel.ready.notify_all();
    }
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
};

// Compact JSON on one line (a newline can only stand between tokens of valid JSON).
std::string one_line(std::string json) {
    for (auto& c : json)
        if (c == '\n' || c == '\r') c = ' ';
    return json;
}

std::string frame(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + one_line(data) + "\n\n";
}

class TestHost final : public ScriptedDialogHost {
public:
    TestHost(Channels& channels, std::optional<std::filesystem::path> dialog)
        : ScriptedDialogHost(std::move(dialog)), channels_(channels) {}
    bool emit_event(std::string_view name, std::string payload_json) override {
        std::string data = "{\"name\":" + serialize_error_text(name) + ",\"payload\":" + payload_json + "}";
        return channels_.to_all(frame("event", data));
    }

private:
    Channels& channels_;
};

bool same_token(const std::string& given, const std::string& token) {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// Puts the bridge's script before everything else the document loads.
std::string with_bridge(std::string html) {
    const std::string tag = std::string("<script src=\"") + bridge_path + "\"></script>";
    auto at = html.find("<head>");
    if (at != std::string::npos) return html.insert(at + 6, tag);
    at = html.find("<html");
    if (at != std::string::npos) {
        const auto close = html.find('>', at);
        if (close != std::string::npos) return html.insert(close + 1, tag);
    }
    return tag + html;
}

int usage() {
    std::fprintf(stderr,
                 "usage: skyvane-testhost --documents DIR [--manual-clock] [--dialog PATH] [--fixture] "
                 "[--idle-timeout-ms MS] %s\n",
                 TestSiteOptions::usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    keep_large_blocks_for_reuse();
    const UnusedMemoryReturner memory_returner;
    std::optional<std::filesystem::path> documents, dialog;
    bool manual_clock = false, fixture = false;
    std::chrono::milliseconds idle_timeout = testhost::HttpServer::default_idle_timeout;
    TestSiteOptions site;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (site.take(argc, argv, i))
            continue;
        else if (arg == "--documents" && i + 1 < argc)
            documents = argv[++i];
        else if (arg == "--dialog" && i + 1 < argc)
            dialog = argv[++i];
        else if (arg == "--manual-clock")
            manual_clock = true;
        else if (arg == "--fixture")
            fixture = true;
        else if (arg == "--idle-timeout-ms" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || ms == 0 || ms > 3'600'000) return usage();
            idle_timeout = std::chrono::milliseconds(ms);
        }
        else
            return usage();
    }
    if (!documents || sodium_init() < 0) return usage();
    // Browser tests stay on loopback: without a site or feed of their own, the page's start-up
    // questions go to a closed loopback port instead of the maker's web site.
    if (!site.firmware_site) site.firmware_site = "https://127.0.0.1:1/zep/firmware.json";
    if (!site.update_feed) site.update_feed = "https://127.0.0.1:1/skyvane/latest.json";

    const AppContext context = build_app_context(fixture ? fixture_page_files() : embedded_page_files());
    // The page's policy; its transport here is HTTP to its own origin.
    const std::string policy = content_security_policy(
        with_directive(context.config.csp, "connect-src", "'self'"),
        std::span<const std::string_view>(context.pages->script_hashes, context.pages->script_hash_count));

    std::shared_ptr<ManualClock> manual;
    std::shared_ptr<Clock> clock = make_steady_clock();
    if (manual_clock) clock = manual = std::make_shared<ManualClock>();

    Channels channels;
    TaskRuntime runtime;
    Backend backend{make_service(*documents, updater_pubkey(context.config), clock),
                    std::make_shared<TestHost>(channels, dialog), &runtime};
    site.apply(*backend.svc);
    const std::string token = random_token();
    std::uint16_t port = 0;

    auto handle = [&](const HttpRequest& request, Responder& responder) {
        auto reply = [&](int status, std::string body = {}, std::string type = "text/plain; charset=utf-8") {
            HttpResponse response{status, {{"Content-Type", type}, {"Cache-Control", "no-store"}}, std::move(body)};
            responder.send(response);
        };
        const std::string host = request.header("host");
        if (host != "127.0.0.1:" + std::to_string(port) && host != "localhost:" + std::to_string(port))
            return reply(403, "Unknown host.\n");
        const std::string query_token = request.query_value("token");
        const bool by_query = !query_token.empty() && same_token(query_token, token);
        if (!by_query && !same_token(request.cookie("skyvane_token"), token) &&
            !same_token(request.header("x-skyvane-token"), token))
            return reply(403, "A token is required.\n");

        if (request.path == "/.skyvane/events" && request.method == "GET") {
            auto channel = std::make_shared<Channel>();
            const auto id = channels.open(channel);
            if (!responder.begin_stream({{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}) ||
                !responder.write(frame("hello", "{\"channel\":" + std::to_string(id) + "}"))) {
                channels.close(id);
                return;
            }
            for (;;) {
                std::unique_lock lock(channel->mutex);
                const bool woke = channel->ready.wait_for(lock, std::chrono::seconds(15),
                                                          [&] { return !channel->frames.empty(); });
                std::deque<std::string> batch;
                batch.swap(channel->frames);
                lock.unlock();
                std::string bytes = woke ? std::string() : std::string(": keep-alive\n\n");
                for (auto& f : batch) bytes += f;
                if (!responder.write(bytes)) break;
            }
            channels.close(id);
            return;
        }
        if (request.path == "/.skyvane/invoke") {
            if (request.method != "POST") return reply(405);
            const auto channel = channels.find(std::strtoull(request.query_value("channel").c_str(), nullptr, 10));
            if (!channel) return reply(404, "No such event stream.\n");
            const auto message = nlohmann::json::parse(request.body, nullptr, false);
            if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
                !message.contains("cmd") || !message["cmd"].is_string())
                return reply(400, "A call is {\"id\": N, \"cmd\": NAME, \"args\": {...}}.\n");
            const auto id = message["id"].get<std::uint64_t>();
            CommandCall call;
            call.name = message["cmd"].get<std::string>();
            call.args = message.contains("args") && !message["args"].is_null() ? message["args"]
                                                                              : nlohmann::json::object();
            call.answer = [&channels, channel, id](bool resolved, std::string json_value) {
                const std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":" + (resolved ? "true" : "false");
                if (json_value.size() > longest_streamed_answer) {
                    const std::uint64_t key = channel->keep(std::move(json_value));
                    channels.to_one(channel, frame("answer", head + ",\"fetch\":" + std::to_string(key) + "}"));
                } else {
                    channels.to_one(channel, frame("answer", head + ",\"value\":" + json_value + "}"));
                }
            };
            if (fixture && call.name == "test_progress") {
                const auto count = read_uint_arg(call.args, call.name, "count");
                const auto pad = call.args.contains("pad") ? read_uint_arg(call.args, call.name, "pad")
                                                           : Result<std::uint64_t>(0);
                if (!count || !pad) {
                    call.answer(false, serialize_error_text(!count ? count.error() : pad.error()));
                } else {
                    const AppHandle app = backend.app;
                    const std::uint64_t n = *count;
                    const std::uint64_t pad_chars = *pad;
                    auto answer = call.answer;
                    runtime.run_blocking(
                        [app, n, pad_chars]() -> Reply {
                            for (std::uint64_t i = 0; i <= n; ++i)
                                emit_progress(app, ProgressReport{"download", static_cast<std::uint32_t>(i),
                                                                  static_cast<std::uint32_t>(n)});
                            std::string reply = "{\"count\":" + std::to_string(n);
                            if (pad_chars > 0) reply += ",\"pad\":\"" + std::string(pad_chars, 'x') + "\"";
                            return reply + "}";
                        },
                        [answer](Reply r) {
                            if (r.ok())
                                answer(true, std::move(r).value());
                            else
                                answer(false, serialize_error_text(r.error()));
                        });
                }
            } else {
                dispatch_or_reject(backend, std::move(call));
            }
            return reply(202);
        }
        if (request.path == "/.skyvane/answer") {
            if (request.method != "GET") return reply(405);
            const auto channel = channels.find(std::strtoull(request.query_value("channel").c_str(), nullptr, 10));
            if (!channel) return reply(404, "No such event stream.\n");
            auto answer = channel->take(std::strtoull(request.query_value("key").c_str(), nullptr, 10));
            if (!answer) return reply(404, "No such answer.\n");
            return reply(200, std::move(*answer), "application/json");
        }
        if (request.path == "/.skyvane/bootloader") {
            // The simulated board restarts into its boot loader, as if its BOOT button were held:
            // it drops what it had not sent yet and answers nothing until an image is installed.
            if (request.method != "POST") return reply(405);
            std::lock_guard lock(backend.svc->simulator->mutex);
            SimBoard* board = backend.svc->simulator->board.get();
            if (!board) return reply(404, "The simulated board has not been started.\n");
            board->in_bootloader = true;
            board->replies.clear();
            return reply(204);
        }
        if (request.path == "/.skyvane/clock") {
            if (!manual || request.method != "POST") return reply(404);
            manual->advance_ms(std::strtoull(request.query_value("ms").c_str(), nullptr, 10));
            return reply(204);
        }
        if (request.method != "GET" && request.method != "HEAD") return reply(405);

        HttpResponse response;
        response.headers = {{"Content-Security-Policy", policy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Cache-Control", "no-store"}};
        if (by_query)
            response.headers.push_back({"Set-Cookie", "skyvane_token=" + token + "; Path=/; HttpOnly; SameSite=Strict"});
        std::string key = request.path == "/" ? "/index.html" : request.path;
        if (key == bridge_path) {
            response.headers.push_back({"Content-Type", "text/javascript; charset=utf-8"});
            response.body = page_bridge_script(bridge_transport);
        } else if (const PageFile* file = find_page_file(*context.pages, key)) {
            auto bytes = decompress_page_file(*file);
            if (!bytes) return reply(500, bytes.error());
            response.headers.push_back({"Content-Type", std::string(content_type_for(key))});
            response.body = key.ends_with(".html") ? with_bridge(std::move(bytes).value()) : std::move(bytes).value();
        } else {
            response.status = 404;
            response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
            response.body = "Not found.\n";
        }
        if (request.method == "HEAD") response.body.clear();
        responder.send(response);
    };

    testhost::HttpServer server(handle, idle_timeout);
    port = server.listen();
    if (port == 0) {
        std::fprintf(stderr, "skyvane-testhost: cannot listen on 127.0.0.1\n");
        return 1;
    }
    server.start();  // after `port` is set: the handlers read it
    std::printf("port %u\ntoken %s\nready\n", static_cast<unsigned>(port), token.c_str());
    std::fflush(stdout);
    // Serves until it is stopped by a signal.
    for (;;) ::pause();
}
