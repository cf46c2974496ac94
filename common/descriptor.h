// Reading and writing the standard streams' file descriptors. A descriptor that whoever
// started us left non-blocking says "try again" instead of waiting; these calls wait, as a
// blocking one would, so neither the reader nor the writer has to know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graphio {

// What one read gave: `bytes` read (0 at end of input), or the errno of a failed read.
struct ReadResult {
    std::size_t bytes;
    int errorNumber; // 0 when the read worked
};

// Reads up to `size` bytes from fd into block, retrying interrupted reads and waiting for a
// non-blocking descriptor to have input.
ReadResult readSome(int fd, char* block, std::size_t size);

// pread(2) of up to `size` bytes of the regular file fd at `offset` into block, retrying reads
// that a signal cut short.
ReadResult readAt(int fd, char* block, std::size_t size, std::uint64_t offset);

// Writes all of text to fd, waiting out a descriptor left non-blocking; 0, or the errno of the
// write that failed (EIO for a write that wrote nothing). One writeAll at a time runs in the
// process.
int writeAll(int fd, std::string_view text);

// Writes `last` to fd and ends the process with `status` at once, but not in the middle of
// another thread's writeAll: that one ends first (it is given a second at most).
[[noreturn]] void exitBetweenWrites(int fd, std::string_view last, int status);

// The pipe buffer that widenPipe asks for: what the kernel gives any process by default
// (/proc/sys/fs/pipe-max-size), sixteen times the usual 64 KiB.
inline constexpr std::size_t WIDE_PIPE_BYTES = std::size_t{1} << 20;

// When fd is a pipe whose buffer is smaller than WIDE_PIPE_BYTES, asks for that much, so that
// the program writing into it hands over more bytes at a time and waits less often for a reader
// that takes them on several threads. A refusal (a lower limit, a user over their share) or any
// other kind of descriptor leaves it as it is. Returns the bytes the pipe held before it was
// widened, or 0 when it was not.
std::size_t widenPipe(int fd);

} // namespace graphio
