// For the reader's unit tests: standard input as a pipe that already holds the bytes, so a
// reader of that descriptor meets a real pipe's reads, block sizes and end of input.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace testsupport {

// Standard input is the read end of a pipe that holds `bytes` (at most what a pipe holds
// without a reader, 64 KiB here) and is then closed.
inline void pipeIntoStandardInput(const std::string& bytes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    ::close(fds[0]);
}

} // namespace testsupport
