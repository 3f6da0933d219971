/*
 * Tests the serial side of the board link over pseudo-terminals. LineBuffer gathers read bytes
 * into trimmed lines and caps the bytes waiting for a line feed. open_board_port refuses anything
 * that is not a terminal, a port already open and names with a NUL, and puts a real terminal in
 * raw mode. The link it returns reads lines with a deadline or as a poll and sends them with one
 * line feed. After the far end is unplugged, every read and send fails with the same sentence.
 * PtyBoard plays the board, and OpenWatch counts opens through inotify.
 */
#include "board/serial_link.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::PtyBoard;
using Clock = std::chrono::steady_clock;

// How long a read waits for a line the board has sent: it ends as soon as the line comes, and
// no pause of a busy machine comes near.
constexpr auto line_patience = 10s;

// A failed open is recorded as a test failure and yields null, so callers can stop with
// ASSERT_TRUE(link) instead of using a missing link.
std::unique_ptr<LineLink> open_or_die(const std::string& port) {
    auto link = open_board_port(port);
    EXPECT_TRUE(link.ok()) << (link.ok() ? "" : link.error());
    return link.ok() ? std::move(link).value() : nullptr;
}

// What read_line gave, as one comparable text: the line, "<none>" or "<error: ...>".
std::string shown(const LineRead& read) {
    // Error first, then line or none, so one string comparison covers all three outcomes of
    // read_line.
    if (!read.ok()) return "<error: " + read.error() + ">";
    return read->has_value() ? **read : "<none>";
}

// ---------- LineBuffer ----------

TEST(LineBuffer, KeepsUpToTheCapAndDropsEverythingPastIt) {
    LineBuffer buffer;
    const std::string chunk(4096, 'x');
    // Fills the buffer exactly to pending_cap with no line feed, so nothing is a line yet.
    for (std::size_t i = 0; i < LineBuffer::pending_cap / chunk.size(); ++i) buffer.append(chunk.data(), chunk.size());
    EXPECT_EQ(buffer.pending(), LineBuffer::pending_cap);
    EXPECT_FALSE(buffer.has_line());
    // One byte past the cap drops everything pending, not only the excess.
    buffer.append("y", 1);
    EXPECT_EQ(buffer.pending(), 0u);

    // A line completed by the read that passes the cap goes with the rest.
    LineBuffer second;
    // Here cap - 2 bytes plus four bytes holding two complete lines pass the cap by two, so the
    // whole append is dropped, its complete lines included.
    const std::string almost(LineBuffer::pending_cap - 2, 'x');
    second.append(almost.data(), almost.size());
    second.append("\nOK\n", 4);
    EXPECT_EQ(second.pending(), 0u);
    EXPECT_FALSE(second.take_line().has_value());
    second.append("OK\n", 3);
    // The buffer works normally again after a drop.
    EXPECT_EQ(second.take_line(), std::optional<std::string>("OK"));
}

TEST(LineBuffer, LinesSurviveAnySplitIntoReads) {
    std::string stream;
    std::vector<std::string> expected;
    // A fixed seed keeps the random lines and read sizes the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "R " + std::to_string(random()) + std::string(random() % 40, 'a');
        expected.push_back(line);
        // Leading spaces and CR LF are added, and take_line must strip them to give back the bare
        // line.
        stream += "  " + line + "\r\n";
    }
    LineBuffer buffer;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size();) {
        // Reads of 1 to 5000 bytes, the last one cut to what is left of the stream.
        const std::size_t size = std::min<std::size_t>(1 + random() % 5000, stream.size() - at);
        buffer.append(stream.data() + at, size);
        at += size;
        while (auto line = buffer.take_line()) got.push_back(*line);
    }
    EXPECT_EQ(got, expected);
    // The stream ends in a line feed, so no byte is left waiting.
    EXPECT_EQ(buffer.pending(), 0u);
}

// ---------- opening ----------

TEST(OpenBoardPort, RefusesWhatIsNotAUsablePort) {
    test::TempDir dir;
    test::write_file(dir.path() / "plain.txt", "not a port\n");
    ::mkfifo((dir.path() / "fifo").c_str(), 0600);
    struct Case {
        std::string port;
        std::string text;
    };
    const std::string tail = ". Another program may have it open.";
    // Each error reads "Could not open <port>: <system message> (os error N)" plus the fixed tail.
    // A plain file and a FIFO fail as not terminals, a directory fails as a directory, and a COM
    // name is just a missing file here.
    const Case cases[] = {
        {"/dev/nonexistent", "Could not open /dev/nonexistent: No such file or directory (os error 2)" + tail},
        {"COM5", "Could not open COM5: No such file or directory (os error 2)" + tail},
        {(dir.path() / "plain.txt").string(),
         "Could not open " + (dir.path() / "plain.txt").string() + ": Inappropriate ioctl for device (os error 25)" + tail},
        {(dir.path() / "fifo").string(),
         "Could not open " + (dir.path() / "fifo").string() + ": Inappropriate ioctl for device (os error 25)" + tail},
        {dir.path().string(), "Could not open " + dir.path().string() + ": Is a directory (os error 21)" + tail},
    };
    for (const auto& c : cases) {
        auto link = open_board_port(c.port);
        ASSERT_FALSE(link.ok()) << c.port;
        EXPECT_EQ(link.error(), c.text);
    }
    // Nothing was written into the plain file.
    EXPECT_EQ(test::read_file(dir.path() / "plain.txt"), "not a port\n");
}

// Counts the opens of the files it watches (inotify), to show what was never opened.
class OpenWatch {
public:
    // The inotify descriptor is non-blocking, so opens() returns once the queued events are read
    // instead of waiting for more.
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    void watch(const std::filesystem::path& path) { EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0); }
    int opens() {
        int count = 0;
        // Aligned for inotify_event, since events are read by casting into this buffer.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++count;
                // Each event is its header followed by len bytes of name, so the next event starts
                // after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return count;
    }

private:
    int fd_;
};

// Opens of a plain file, a FIFO and the directory are watched, and watching the directory also
// catches opens of itself and its files. open_board_port must refuse every case from the path
// alone, as the zero count below shows. Names containing a NUL fail with the whole name, NUL and
// tail included, in the error text.
TEST(OpenBoardPort, WhatIsNotACharacterDeviceIsNeverOpened) {
    test::TempDir dir;
    const auto plain = dir.path() / "plain.txt";
    const auto fifo = dir.path() / "fifo";
    test::write_file(plain, "not a port\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OpenWatch watch;
    watch.watch(plain);
    watch.watch(fifo);
    watch.watch(dir.path());
    const std::string tail = ". Another program may have it open.";
    const struct {
        std::string port;
        std::string text;
    } cases[] = {
        {plain.string(), "Could not open " + plain.string() + ": Inappropriate ioctl for device (os error 25)" + tail},
        {fifo.string(), "Could not open " + fifo.string() + ": Inappropriate ioctl for device (os error 25)" + tail},
        {dir.path().string(), "Could not open " + dir.path().string() + ": Is a directory (os error 21)" + tail},
        // A NUL ends the name early for the system: never the shorter path.
        {plain.string() + std::string("\0xyz", 4),
         "Could not open " + plain.string() + std::string("\0xyz", 4) + ": Invalid argument (os error 22)" + tail},
        {std::string("/dev/null\0xyz", 13),
         "Could not open /dev/null" + std::string("\0xyz", 4) + ": Invalid argument (os error 22)" + tail},
    };
    for (const auto& c : cases) {
        auto link = open_board_port(c.port);
        ASSERT_FALSE(link.ok()) << c.port;
        EXPECT_EQ(link.error(), c.text);
    }
    EXPECT_EQ(watch.opens(), 0);
    // A character device that is no terminal is opened, then refused.
    EXPECT_EQ(open_board_port("/dev/null").error(),
              "Could not open /dev/null: Inappropriate ioctl for device (os error 25)" + tail);
}

TEST(OpenBoardPort, APortInUseIsRefusedUntilReleased) {
    PtyBoard board;
    auto first = open_or_die(board.port());
    // While the first link is held, a second open of the same port is refused as busy. Releasing
    // the first lets the port open again.
    auto second = open_board_port(board.port());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Could not open " + board.port() +
                                  ": Device or resource busy (os error 16). Another program may have it open.");
    first.reset();
    EXPECT_TRUE(open_board_port(board.port()).ok());
}

TEST(OpenBoardPort, OpensThroughASymbolicLinkAndSetsRawMode) {
    PtyBoard board;
    test::TempDir dir;
    const auto alias = dir.path() / "usb-Tarnwick_ZEP_51A0-if00";
    // Opened through a symbolic link, the port must behave as the device itself.
    std::filesystem::create_symlink(board.port(), alias);
    auto link = open_or_die(alias.string());
    ASSERT_TRUE(link);
    // Raw mode: a carriage return arrives as itself and nothing is echoed back.
    board.write("a\rb\n");
    // A CR in the middle stays in the line: raw mode does not turn it into a line end, and only
    // the ends are trimmed.
    EXPECT_EQ(shown(link->read_line(line_patience)), "a\rb");
    // Nothing comes back to the board within 100 ms, so nothing was echoed.
    EXPECT_EQ(board.read(1, 100ms), "");
}

// ---------- reading and sending over a pseudo-terminal ----------

TEST(SerialLinkRead, LinesAsTheBoardSendsThem) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // written with a short pause between them
        std::vector<std::string> lines;
    };
    // Ends are trimmed of ASCII and Unicode white space. Bytes that are not UTF-8 become
    // replacement characters, one per bad byte and one for a cut sequence. A character split over
    // two reads is joined before it is checked.
    const Case cases[] = {
        {"cr lf", {"OK\r\n"}, {"OK"}},
        {"spaces around", {"  state=0 bat=7900 \t\r\n"}, {"state=0 bat=7900"}},
        {"split over reads", {"ST", "ATUS re", "ply\n"}, {"STATUS reply"}},
        {"two in one read", {"one\ntwo\n"}, {"one", "two"}},
        {"blank line", {"\r\n", "after\n"}, {"", "after"}},
        {"invalid utf-8", {"bad \xff\xfe end\n"}, {"bad \xEF\xBF\xBD\xEF\xBF\xBD end"}},
        {"cut utf-8 sequence", {"x\xe2\x82\n"}, {"x\xEF\xBF\xBD"}},
        {"unicode white space", {"\xe2\x80\x83" "em\xc2\xa0\n"}, {"em"}},
        {"utf-8 split over reads", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        PtyBoard board;
        auto link = open_or_die(board.port());
        ASSERT_TRUE(link);
        // Writes from another thread with 30 ms pauses, so each piece arrives as a separate read
        // while the link waits.
        std::thread writer([&] {
            for (const auto& bytes : c.writes) {
                board.write(bytes);
                std::this_thread::sleep_for(30ms);
            }
        });
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.lines.size(); ++i) got.push_back(shown(link->read_line(line_patience)));
        writer.join();
        EXPECT_EQ(got, c.lines) << c.name;
        // A final poll shows that no extra line was made from the bytes.
        EXPECT_EQ(shown(link->read_line(0ms)), "<none>") << c.name;
    }
}

TEST(SerialLinkRead, ASecondWaitingLineComesWithoutTouchingThePort) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    board.write("first\nsecond\n");
    EXPECT_EQ(shown(link->read_line(line_patience)), "first");
    board.unplug();  // any read of the port would now fail
    // The second line was already buffered by the first read, so it comes back without touching
    // the port; only the third read reaches the port and fails.
    EXPECT_EQ(shown(link->read_line(0ms)), "second");
    EXPECT_TRUE(shown(link->read_line(0ms)).starts_with("<error: The board did not answer: "));
}

TEST(SerialLinkRead, APollNeverWaits) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    // Two hundred polls of an idle port: waiting one port time-out each would take four seconds.
    auto started = Clock::now();
    constexpr int polls = 200;
    for (int i = 0; i < polls; ++i) EXPECT_EQ(shown(link->read_line(0ms)), "<none>");
    // Each poll returns without waiting a port time-out.
    EXPECT_LT(Clock::now() - started, polls * SerialLink::port_timeout);

    // Half a line is read and kept; the poll still answers none.
    board.write("hal");
    std::this_thread::sleep_for(50ms);
    // Half a line is read into the buffer, yet the poll answers none.
    EXPECT_EQ(shown(link->read_line(0ms)), "<none>");
    board.write("f\n");
    EXPECT_EQ(shown(link->read_line(line_patience)), "half");
}

TEST(SerialLinkRead, NoneComesAtTheDeadlineAndKeepsThePartialLine) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    board.write("par");
    const auto started = Clock::now();
    EXPECT_EQ(shown(link->read_line(150ms)), "<none>");
    const auto waited = Clock::now() - started;
    // The read gives up no earlier than its deadline and well before ten times it.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 10 * 150ms) << "the deadline was overrun";
    board.write("tial\n");
    // The bytes read before the deadline were kept and complete the line.
    EXPECT_EQ(shown(link->read_line(line_patience)), "partial");
}

TEST(SerialLinkRead, AMegabyteWithoutLineFeedIsDropped) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    // One and a half caps of x with no line feed, then two lines.
    const std::size_t flood = LineBuffer::pending_cap + LineBuffer::pending_cap / 2;
    // The flood is written from another thread while this loop reads it.
    std::thread writer([&] { board.write(std::string(flood, 'x') + "\nOK\n"); });
    std::vector<std::string> before;
    // Two minutes only guards against a hang; the loop ends at OK or at an error.
    const auto give_up = Clock::now() + 2min;
    std::string line;
    while (Clock::now() < give_up) {
        line = shown(link->read_line(200ms));
        if (line == "OK" || line.starts_with("<error")) break;
        if (line != "<none>") before.push_back(line);
    }
    writer.join();
    EXPECT_EQ(line, "OK");
    // At most the flood's tail after the last drop arrives as a line; never the whole flood.
    ASSERT_LE(before.size(), 1u);
    if (!before.empty()) {
        EXPECT_LE(before[0].size(), LineBuffer::pending_cap);
        EXPECT_EQ(before[0].find_first_not_of('x'), std::string::npos);
    }
}

TEST(SerialLinkSend, WritesTheTextAndOneLineFeed) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    ASSERT_TRUE(link->send_line("CAL 10 -20 30").ok());
    ASSERT_TRUE(link->send_line("").ok());
    // 15 bytes: the 13 of the command, its line feed and the line feed of the empty line, with no
    // CR added.
    EXPECT_EQ(board.read(15), "CAL 10 -20 30\n\n");
}

TEST(SerialLinkUnplugged, EveryUseAfterwardsSaysTheBoardStoppedWorking) {
    PtyBoard board;
    auto link = open_or_die(board.port());
    board.write("partial line with no end");
    std::this_thread::sleep_for(30ms);
    board.unplug();
    const std::string text = "The board did not answer: " + board.port() +
                             " stopped working (Input/output error (os error 5)). It may have been unplugged.";
    const auto started = Clock::now();
    // The read fails at once with the full sentence, not after its 5 s deadline, and the partial
    // line is not given out.
    EXPECT_EQ(shown(link->read_line(5s)), "<error: " + text + ">");
    EXPECT_LT(Clock::now() - started, 5s) << "the time-out was waited out";
    EXPECT_EQ(shown(link->read_line(0ms)), "<error: " + text + ">");
    // Sending after the unplug fails with the same sentence.
    const Outcome sent = link->send_line("STATUS");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), text);
}

}  // namespace
}  // namespace skyvane
