// The result lines as written, and the quoting of outside bytes in messages.
#include "messages.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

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

} // namespace
