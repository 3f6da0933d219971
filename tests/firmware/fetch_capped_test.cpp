/*
 * Tests fetch_capped, which downloads an HTTPS address into a string of at most a given number of
 * bytes. It runs against one loopback HTTPS server that the whole suite shares, and that server is
 * given the paths each case needs. The fixture's fetches trust the server's throw-away authority
 * through NetworkSettings::extra_ca_file, so any test that leaves that out sees the certificate
 * refused. The cases pin the exact sentence of each failure: bodies over the cap, answers other
 * than 200, redirects, unreachable hosts, addresses that are not web addresses, and headers too
 * large to read. The last tests reach past fetch_capped to rework_client_error and to the
 * streaming http_get, with its head, body and redirect callbacks.
 */
#include "firmware/fetch_capped.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "firmware/https_server.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::closed_port;
using test::SilentListener;

class FetchCapped : public ::testing::Test {
protected:
    // One server is made for the whole suite and reached through the static pointer. Anything it
    // records, such as the /requests log, therefore holds requests from every test that ran
    // before.
    static void SetUpTestSuite() { server_ = new test::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Settings that add the test authority's certificate. Without it the server's chain is
    // refused, as ACertificateThatIsNotTrustedIsRefused shows.
    NetworkSettings trusting() const {
        NetworkSettings settings;
        settings.extra_ca_file = server_->ca_file();
        return settings;
    }
    // The default cap of 1000 is the boundary that
    // ABodyOfExactlyTheCapIsAcceptedAndOneByteMoreIsNot tests against.
    Result<std::string> fetch(const std::string& path, std::uint64_t cap = 1000) const {
        return fetch_capped(server_->url(path), cap, trusting());
    }
    static test::HttpsServer* server_;
};
test::HttpsServer* FetchCapped::server_ = nullptr;

// A body of exactly the cap passes and one byte more fails. This holds both with a declared length
// (/bytes) and for chunked bodies, which declare none, so there the cap must be enforced while the
// body is read. Empty bodies pass.
TEST_F(FetchCapped, ABodyOfExactlyTheCapIsAcceptedAndOneByteMoreIsNot) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"/bytes/1000", true}, {"/bytes/1001", false}, {"/chunked/1000", true}, {"/chunked/1001", false},
        {"/bytes/0", true},    {"/chunked/0", true},
    };
    for (const auto& c : cases) {
        const auto body = fetch(c.path);
        if (c.accepted) {
            ASSERT_TRUE(body) << c.path << ": " << body.error();
            // The expected size is the last path segment, e.g. "/bytes/1001" gives 1001.
            EXPECT_EQ(body->size(), std::stoul(c.path.substr(c.path.rfind('/') + 1))) << c.path;
        } else {
            ASSERT_FALSE(body) << c.path;
            // The refusal names the path that was asked for, not the whole address.
            EXPECT_EQ(body.error(), "localhost sent more than it should have for " + c.path + ". It is not used.");
        }
    }
}

// Failures name the host and the path of the first address. A query is left out, so every /goto
// case reports "/goto". A 204 counts as success.
TEST_F(FetchCapped, AnswersOutsideTwoHundredNameTheHostAndThePathAskedFor) {
    const std::string port = std::to_string(server_->port());
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/zep/firmware.json", "localhost has nothing at /zep/firmware.json."},
        {"/status/500", "localhost answered 500 for /status/500."},
        {"/status/204", ""},
        {"/hop/1/status/404", "localhost has nothing at /hop/1/status/404."},
        // Three redirects within the host are followed, a fourth is reported.
        {"/hop/3/bytes/7", ""},
        {"/hop/4/bytes/7", "localhost answered 302 for /hop/4/bytes/7."},
        // Another host (127.0.0.1 is not localhost), and plain http on the same host, are refused.
        {"/goto?https://127.0.0.1:" + port + "/bytes/7", "localhost answered 302 for /goto."},
        {"/goto?http://localhost:" + port + "/bytes/7", "localhost answered 302 for /goto."},
        {"/goto?/bytes/7", ""},
    };
    for (const auto& c : cases) {
        const auto body = fetch(c.path);
        // An empty expected message means the fetch must succeed.
        if (c.message.empty())
            EXPECT_TRUE(body) << c.path << ": " << body.error();
        else
            EXPECT_EQ(body ? std::string("(accepted)") : body.error(), c.message) << c.path;
    }
}

// The refusal must come from the header alone. With the total limit at 25 s and the server holding
// the body back for 30 s, finishing under the limit proves the body was never waited for.
TEST_F(FetchCapped, ADeclaredLengthAboveTheCapIsRefusedBeforeTheBodyIsRead) {
    // /stall declares 100 bytes and then sends only ten for 30 s: reading it would run into the
    // time limit.
    NetworkSettings settings = trusting();
    settings.total_timeout = 25s;
    const auto started = std::chrono::steady_clock::now();
    // The cap of 99 is one below the 100 that /stall declares.
    const auto body = fetch_capped(server_->url("/stall"), 99, settings);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "localhost sent more than it should have for /stall. It is not used.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, settings.total_timeout) << "the body was waited for";
}

TEST_F(FetchCapped, ADeclaredLengthBeyondSixtyFourBitsIsAboveEveryCap) {
    // /declared/V sends ten bytes under the Content-Length V: a length that does not fit the
    // client's signed 64-bit count must not pass for no length at all.
    for (const std::string declared : {"9223372036854775807", "9223372036854775808", "18446744073709551615",
                                       "18446744073709551616", "99999999999999999999999999999999"}) {
        // The first value is the largest signed 64-bit number; every value is far above the 262144
        // cap.
        const auto body = fetch("/declared/" + declared, 262144);
        EXPECT_EQ(body ? std::string("(accepted)") : body.error(),
                  "localhost sent more than it should have for /declared/" + declared + ". It is not used.")
            << declared;
    }
    // The control case: a declared 10 under a cap of 10 is read in full.
    ASSERT_TRUE(fetch("/declared/10", 10));
    EXPECT_EQ(*fetch("/declared/10", 10), "0123456789");
}

TEST_F(FetchCapped, TheDeclaredLengthFramesTheBody) {
    // A value that is not a number declares nothing: the body runs to the end of the answer.
    for (const std::string declared : {"abc", "1k", "-5", "+10", "%20"}) {
        const auto body = fetch("/declared/" + declared, 10);
        EXPECT_EQ(body ? *body : body.error(), "0123456789") << declared;
    }
    // A declared 4 frames the body, so only the first four of the ten bytes sent are kept.
    EXPECT_EQ(*fetch("/declared/4", 10), "0123");
    EXPECT_EQ(fetch("/declared/0", 10).value(), "");
    // 25 are declared but 10 arrive, so the connection closes 25 − 10 = 15 bytes short.
    EXPECT_EQ(fetch("/declared/25", 100).error(),
              "The download from localhost stopped part way: the connection closed 15 bytes before the end.");
}

// With a total limit of 700 ms, the stall hits after the header has arrived. Only the prefix and
// the final full stop are checked, because the text in between comes from the client.
TEST_F(FetchCapped, ATimeOutAfterTheAnswerBeganStopsTheDownloadPartWay) {
    NetworkSettings settings = trusting();
    settings.total_timeout = 700ms;
    const auto body = fetch_capped(server_->url("/stall"), 1000, settings);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().rfind("The download from localhost stopped part way: ", 0), 0u) << body.error();
    EXPECT_EQ(body.error().back(), '.');
}

TEST_F(FetchCapped, ServersThatCannotBeReachedAreToldApart) {
    NetworkSettings quick = trusting();
    // The connect limit stays under the total limit so that each case ends within 600 ms.
    quick.connect_timeout = 300ms;
    quick.total_timeout = 600ms;
    SilentListener silent;
    const std::string prefix = "localhost could not be reached: ";
    EXPECT_EQ(fetch_capped("https://localhost:" + std::to_string(closed_port()) + "/x", 10, quick).error(),
              prefix + "no connection could be made. Check that this computer is online.");
    EXPECT_EQ(fetch_capped("https://localhost:" + std::to_string(silent.port()) + "/x", 10, quick).error(),
              prefix + "it did not answer in time.");
    EXPECT_EQ(fetch_capped("https://127.0.0.1:" + std::to_string(silent.port()) + "/x", 10, quick).error(),
              "127.0.0.1 could not be reached: it did not answer in time.");
}

TEST_F(FetchCapped, ACertificateThatIsNotTrustedIsRefused) {
    const std::string address = server_->url("/bytes/5");
    // Default NetworkSettings carry no extra authority, so the server's certificate cannot be
    // verified.
    const auto body = fetch_capped(address, 10, NetworkSettings{});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().rfind("localhost could not be reached: ", 0), 0u) << body.error();
    // The full address must not appear in the sentence, only the host.
    EXPECT_EQ(body.error().find(address), std::string::npos) << body.error();
    EXPECT_EQ(body.error().back(), '.');
}

// Plain http to the server's TLS port fails as unreachable, with the address kept out of the text.
TEST_F(FetchCapped, OnlyHttpsIsSpoken) {
    const std::string address = "http://localhost:" + std::to_string(server_->port()) + "/bytes/5";
    const auto body = fetch_capped(address, 10, trusting());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().rfind("localhost could not be reached: ", 0), 0u) << body.error();
    EXPECT_EQ(body.error().find(address), std::string::npos) << body.error();
}

// /requests answers with the server's log of paths and user agents. The hop and the target it
// redirects to appear on consecutive lines, so the agent is also sent on the request that follows
// the redirect.
TEST_F(FetchCapped, EveryRequestCarriesTheUserAgent) {
    ASSERT_TRUE(fetch("/hop/1/bytes/3"));
    // The large cap allows for a log that grows over the whole suite.
    const auto log = fetch("/requests", 100000);
    ASSERT_TRUE(log) << log.error();
    EXPECT_NE(log->find("/hop/1/bytes/3 Skyvane/0.3.0\n/bytes/3 Skyvane/0.3.0\n"), std::string::npos) << *log;
}

// No server is needed. The cases are an empty string, no scheme, another scheme, no host, and a
// port with no host, and each is named back exactly as given.
TEST(FetchCappedAddress, WhatIsNotAWebAddressIsNamedAsGiven) {
    for (const std::string address : {"", "firmware.json", "mailto:someone@example.com", "https://", "https://:443/"})
        EXPECT_EQ(fetch_capped(address, 10).error(), address + " is not a web address.") << address;
}

TEST_F(FetchCapped, AnAddressWithAZeroByteIsNoWebAddress) {
    // Read up to the zero byte, each would fetch something else.
    const std::string nul(1, '\0');
    // One address has the zero byte in the path and the other has it between the port and the
    // path.
    for (const std::string& address : {server_->url("/bytes/3") + nul + ".evil",
                                       "https://localhost:" + std::to_string(server_->port()) + nul + "/bytes/3"}) {
        const auto body = fetch_capped(address, 10, trusting());
        EXPECT_EQ(body ? std::string("(accepted)") : body.error(), address + " is not a web address.");
    }
}

// Spaces are sent as %20 in the path and in the query, and the error shows the encoded path.
TEST_F(FetchCapped, ASpaceInThePathIsSentEncoded) {
    EXPECT_EQ(fetch("/not here/firmware list.json").error(),
              "localhost has nothing at /not%20here/firmware%20list.json.");
    ASSERT_TRUE(fetch("/hop/1/bytes/3?a b"));
    const auto log = fetch("/requests", 100000);
    ASSERT_TRUE(log) << log.error();
    EXPECT_NE(log->find("/not%20here/firmware%20list.json Skyvane/0.3.0\n/hop/1/bytes/3?a%20b Skyvane/0.3.0\n"),
              std::string::npos)
        << *log;
}

TEST_F(FetchCapped, AHeadTooLargeToReadIsSaidPlainly) {
    // A 50000-byte header is still read, while 200000 bytes gets its own sentence.
    ASSERT_TRUE(fetch("/long-header/50000"));
    const auto body = fetch("/long-header/200000");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "localhost could not be reached: its answer's header is larger than Skyvane reads.");
}

// rework_client_error drops a trailing " (address)" and writes "the address" for every other
// occurrence. For example, "failed at A twice (A)" loses " (A)" and then becomes "failed at the
// address twice". Text that is exactly "(A)" has no leading space, so it is rewritten and not
// dropped. An empty address leaves the text as it is.
TEST(ReworkClientError, TakesTheAddressOutOfTheClientsText) {
    const std::string a = "https://example.com/zep/firmware.json";
    struct Case {
        std::string text, reworked;
    };
    const Case cases[] = {
        {"error sending request for url (" + a + ")", "error sending request for url"},
        {"failed at " + a + " twice (" + a + ")", "failed at the address twice"},
        {"no address here", "no address here"},
        {"(" + a + ")", "(the address)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rework_client_error(c.text, a), c.reworked);
    EXPECT_EQ(rework_client_error("text", ""), "text");
}

// on_head returns true to go on reading. on_body returns false after the first piece, which ends
// the transfer with HttpFailure::stopped while part of the body has been received.
TEST_F(FetchCapped, TheStreamingGetHandsOverTheHeadAndCanBeStopped) {
    HttpGetRequest request;
    request.url = server_->url("/bytes/500000");
    request.apply(trusting());
    std::optional<HttpHead> head;
    std::size_t received = 0;
    request.on_head = [&](const HttpHead& h) {
        head = h;
        return true;
    };
    request.on_body = [&](std::string_view piece) {
        received += piece.size();
        return false;  // one piece is enough
    };
    const auto reply = http_get(request);
    EXPECT_EQ(reply.failure, HttpFailure::stopped);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->declared_length, std::optional<std::uint64_t>(500000));
    // Header lookup ignores case: it is asked with "content-type" and then with "Content-Type".
    ASSERT_NE(head->header("content-type"), nullptr);
    EXPECT_EQ(*head->header("Content-Type"), "application/octet-stream");
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, 500000u);

    // Redirects are put to the callback with the count of addresses asked for so far.
    std::vector<std::pair<std::string, unsigned>> asked;
    request.url = server_->url("/hop/2/bytes/4");
    // With no head callback the reply still carries the head, here with the final address in
    // followed.head->url.
    request.on_head = nullptr;
    request.on_body = [&](std::string_view piece) {
        received = piece.size();
        return true;
    };
    // Starting at /hop/2, the first request redirects to /hop/1 after one address has been asked
    // for. That one redirects to /bytes/4 after two, which gives the two pairs expected below.
    request.follow_redirect = [&](const std::string& next, unsigned requested) {
        asked.emplace_back(next, requested);
        return true;
    };
    const auto followed = http_get(request);
    EXPECT_EQ(followed.failure, HttpFailure::none) << followed.error_text;
    ASSERT_TRUE(followed.head);
    EXPECT_EQ(followed.head->url, server_->url("/bytes/4"));
    EXPECT_EQ(received, 4u);
    const std::vector<std::pair<std::string, unsigned>> expected{{server_->url("/hop/1/bytes/4"), 1},
                                                                  {server_->url("/bytes/4"), 2}};
    EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace skyvane
