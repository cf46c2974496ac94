// The result writer: one line per test case into a buffer that goes out in large writes, and
// always before the program waits for more input. A failed write is kept, not retried: the
// batch stops and the failure is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace graphio {

class Writer {
  public:
    static constexpr std::size_t WRITE_BLOCK = std::size_t{1} << 16;
    // Room every result line asks for: sign, 19 digits, newline. Asking the same for every line
    // makes the writer flush at the same lines however they were made.
    static constexpr std::size_t LONGEST_LINE = 21;

    // Writes to fd, or appends to sink (tests and fuzzing); sink must outlive the writer.
    static Writer toDescriptor(int fd);
    static Writer toString(std::string& sink);

    // Room for `size` more bytes (at most WRITE_BLOCK), flushing first when the buffer is too
    // full; commit(p) then keeps the bytes written up to p.
    char* room(std::size_t size) {
        if (used + size > WRITE_BLOCK) {
            flush();
        }
        return buffer.get() + used;
    }
    // Bytes that fit without a flush.
    std::size_t freeRoom() const { return WRITE_BLOCK - used; }
    void commit(const char* p) { used = static_cast<std::size_t>(p - buffer.get()); }

    // Sends the buffered lines on. After a failed write nothing more is sent.
    void flush();

    bool ok() const { return failure == 0; }
    // errno of the first failed write; 0 while all is well.
    int errorNumber() const { return failure; }

  private:
    Writer() = default;

    int fd = -1;
    std::string* sink = nullptr;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    int failure = 0;
};

inline bool ok(const Writer& out) {
    return out.ok();
}

// The number in decimal (a minus sign only when negative), then a newline.
void writeValue(Writer& out, std::int64_t value);

// "no solution", then a newline.
void writeNoSolution(Writer& out);

// One result line made elsewhere, newline included (at most LONGEST_LINE bytes).
void writeLine(Writer& out, std::string_view line);

} // namespace graphio
