// The buffered writer behind writer.h.
#include "writer.h"

#include "descriptor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace graphio {
Writer Writer::toDescriptor(int fd) {
    Writer out;
    out.fd = fd;
    // The bytes start uninitialised; flush sends only the first `used` of them, which commit has
    // covered.
    out.buffer = std::make_unique_for_overwrite<char[]>(WRITE_BLOCK);
    return out;
}

Writer Writer::toString(std::string& sink) {
    Writer out;
    out.sink = &sink;
    out.buffer = std::make_unique_for_overwrite<char[]>(WRITE_BLOCK);
    return out;
}

void Writer::flush() {
    const std::size_t size = used;
    // Reset before the checks, so that room() finds space again even when an earlier failure means
    // these bytes are dropped.
    used = 0;
    if (!ok() || size == 0) {
        return;
    }
    if (sink != nullptr) {
        sink->append(buffer.get(), size);
        return;
    }
    // A nonzero result makes ok() false, and each later flush then returns before this call.
    failure = writeAll(fd, {buffer.get(), size});
}

void writeValue(Writer& out, std::int64_t value) {
    // The lowest int64 takes 20 characters and the newline one more, exactly 21, so to_chars
    // cannot run out and its error code goes unread.
    char* line = out.room(Writer::LONGEST_LINE);
    // Most totals fit 32 bits, whose digits come from 32-bit divisions: cheaper than 64-bit ones.
    char* last =
        value >= 0 && value <= UINT32_MAX
            ? std::to_chars(line, line + Writer::LONGEST_LINE, static_cast<std::uint32_t>(value))
                  .ptr
            : std::to_chars(line, line + Writer::LONGEST_LINE, value).ptr;
    *last++ = '\n';
    // Only the bytes written count: -3 adds 3 to `used`, not the 21 asked for.
    out.commit(last);
}

void writeNoSolution(Writer& out) {
    constexpr std::string_view LINE = "no solution\n";
    char* line = out.room(Writer::LONGEST_LINE);
    std::memcpy(line, LINE.data(), LINE.size());
    out.commit(line + LINE.size());
}

void writeLine(Writer& out, std::string_view line) {
    char* room = out.room(Writer::LONGEST_LINE);
    std::memcpy(room, line.data(), line.size());
    out.commit(room + line.size());
}

} // namespace graphio
