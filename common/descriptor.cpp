// read(2) and write(2) behind descriptor.h, with poll(2) for descriptors left non-blocking.
#include "descriptor.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace graphio {
namespace {

// After a failed call: waits until fd is ready when it said EAGAIN. True when the call is
// worth retrying.
bool waitedForReady(int fd, short events) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd watch{fd, events, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

ReadResult readSome(int fd, char* block, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, block, size);
        if (got >= 0) {
            return {static_cast<std::size_t>(got), 0};
        }
        if (!waitedForReady(fd, POLLIN)) {
            return {0, errno};
        }
    }
}

ReadResult readAt(int fd, char* block, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, block, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return {static_cast<std::size_t>(got), 0};
        }
        if (errno != EINTR) {
            return {0, errno};
        }
    }
}

namespace {

// Held by the thread whose writeAll is under way. The process's descriptors are the process's
// own, and so is its end: a thread that ends the process in the middle of another's write would
// cut the write short where the kernel stopped copying, and leave half a line behind.
std::mutex writesUnderWay;

int writeAllUnheld(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && waitedForReady(fd, POLLOUT)) {
            continue;
        }
        if (wrote <= 0) {
            return wrote < 0 ? errno : EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

} // namespace

int writeAll(int fd, std::string_view text) {
    const std::lock_guard<std::mutex> held(writesUnderWay);
    return writeAllUnheld(fd, text);
}

void exitBetweenWrites(int fd, std::string_view last, int status) {
    // A write that waits on a reader that never reads would hold the end off for ever.
    constexpr int MOST_WAITS = 1000;
    constexpr timespec WAIT{0, 1000000};
    for (int waits = 0; waits < MOST_WAITS && !writesUnderWay.try_lock(); ++waits) {
        ::nanosleep(&WAIT, nullptr);
    }
    [[maybe_unused]] const int ignored = writeAllUnheld(fd, last);
    std::_Exit(status);
}

std::size_t widenPipe(int fd) {
#if defined(F_SETPIPE_SZ)
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return 0;
    }
    const int bytes = ::fcntl(fd, F_GETPIPE_SZ);
    if (bytes > 0 && static_cast<std::size_t>(bytes) < WIDE_PIPE_BYTES &&
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(WIDE_PIPE_BYTES)) >= 0) {
        return static_cast<std::size_t>(bytes);
    }
    return 0;
#else
    static_cast<void>(fd);
    return 0;
#endif
}

} // namespace graphio
