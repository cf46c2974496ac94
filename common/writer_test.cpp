// The result lines as written, the quoting of outside bytes in messages, and the end of the
// process that no write is cut short by.
#include "descriptor.h"
#include "messages.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Writer, WritesSignedDecimalsAndNoSolution) {
    std::string sink;
    graphio::Writer out = graphio::Writer::toString(sink);
    graphio::writeValue(out, 0);
    graphio::writeValue(out, -3);
    // Each side of the 32-bit range, which values are written from by narrower divisions.
    graphio::writeValue(out, 4294967294);
    graphio::writeValue(out, 4294967295);
    graphio::writeValue(out, 4294967296);
    graphio::writeValue(out, std::numeric_limits<std::int64_t>::max());
    graphio::writeValue(out, std::numeric_limits<std::int64_t>::min());
    graphio::writeNoSolution(out);
    out.flush();
    EXPECT_EQ(sink, "0\n-3\n4294967294\n4294967295\n4294967296\n9223372036854775807\n"
                    "-9223372036854775808\nno solution\n");
}

TEST(QuotedForMessage, EscapesEveryByteThatCouldDriveATerminal) {
    struct Case {
        std::string bytes;
        bool cut;
        const char* quoted;
    };
    const Case cases[] = {
        {"abc", false, "\"abc\""},
        {"a\"b\\c", false, "\"a\\\"b\\\\c\""},
        {std::string("\0\x1b[2J", 5), false, "\"\\x00\\x1b[2J\""},
        {"\x7f", false, "\"\\x7f\""},
        {"\x80\xff", false, "\"\\x80\\xff\""},
        {" ~", false, "\" ~\""},
        {"12", true, "\"12\"..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graphio::quotedForMessage(c.bytes, c.cut), c.quoted) << c.quoted;
    }
}

// A thread that ends the process (as one that runs out of memory does) waits for another's
// write to end: an exit in the middle of it would leave a line cut in two. The write is of more
// than the pipe holds, and the test reads it only later, so it is under way when the exit comes.
TEST(WriteAll, AnExitBetweenWritesWaitsForTheWriteUnderWay) {
    // Memcheck follows the child, and counts all it still holds at its _Exit as leaked.
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (preloaded != nullptr && std::strstr(preloaded, "vgpreload") != nullptr) {
        GTEST_SKIP() << "under valgrind";
    }
    std::array<int, 2> lines{};
    std::array<int, 2> error{};
    ASSERT_EQ(::pipe(lines.data()), 0);
    ASSERT_EQ(::pipe(error.data()), 0);
    const std::string text(std::size_t{1} << 20, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(lines[0]);
        ::close(error[0]);
        std::thread writer([&] { graphio::writeAll(lines[1], text); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        graphio::exitBetweenWrites(error[1], "the end\n", 3);
    }
    ::close(lines[1]);
    ::close(error[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto readAll = [](int fd) {
        std::string all;
        std::array<char, 65536> block{};
        for (ssize_t got = 0; (got = ::read(fd, block.data(), block.size())) > 0;) {
            all.append(block.data(), static_cast<std::size_t>(got));
        }
        return all;
    };
    const std::string written = readAll(lines[0]);
    EXPECT_EQ(written.size(), text.size());
    EXPECT_EQ(readAll(error[0]), "the end\n");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    ::close(lines[0]);
    ::close(error[0]);
}

} // namespace
