// The block reader behind reader.h.
#include "reader.h"

#include "descriptor.h"
#include "messages.h"
#include "token_kernels.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace graphio {

Reader Reader::fromDescriptor(int fd, std::function<bool()> beforeRead, std::size_t blockSize) {
    Reader in;
    in.fd = fd;
    in.buffer = std::make_unique_for_overwrite<char[]>(blockSize);
    in.blockSize = blockSize;
    in.readBytes = blockSize;
    in.beforeRead = std::move(beforeRead);
    in.next = in.last = in.base = in.lineScan = in.filled = in.buffer.get();
    return in;
}

Reader Reader::fromMemory(std::string_view bytes) {
    Reader in;
    in.next = in.base = in.lineScan = bytes.data();
    in.last = bytes.data() + bytes.size();
    in.atEof = true;
    return in;
}

Reader Reader::fromChunks(std::function<std::string_view()> nextChunk, Position start,
                          int32_t casesBefore) {
    Reader in;
    in.nextChunk = std::move(nextChunk);
    // As if the first chunk came start.column - 1 bytes into its line.
    in.line = start.line;
    in.baseOffset = start.column - 1;
    in.currentCase = casesBefore;
    return in;
}

Position placedFrom(Position start, Position withinStretch) {
    if (withinStretch.line == 1) {
        return {start.line, start.column + withinStretch.column - 1};
    }
    return {start.line + withinStretch.line - 1, withinStretch.column};
}

std::string describe(const InputError& error) {
    if (!error.placed) {
        return error.what;
    }
    std::string message;
    if (error.caseNumber > 0) {
        message += "test case " + std::to_string(error.caseNumber) + ", ";
    }
    message += "line " + std::to_string(error.where.line) + ", column " +
               std::to_string(error.where.column) + ": ";
    message += error.what;
    return message;
}

void Reader::fail(std::string error) {
    if (!stopped) {
        failure = InputError{std::move(error)};
        stopped = true;
    }
}

void Reader::failAt(Position where, std::string what) {
    if (!stopped) {
        failure = InputError{std::move(what), true, currentCase, where};
        stopped = true;
    }
}

namespace {

// The last line end in [from, to), or nullptr: the last LF, unless a lone CR comes after it.
// Searching for the CR only after the LF keeps this to the end of the last line.
const char* lastLineEnd(const char* from, const char* to) {
    const void* lf = ::memrchr(from, '\n', static_cast<std::size_t>(to - from));
    const char* after = lf != nullptr ? static_cast<const char*>(lf) + 1 : from;
    const void* cr = ::memrchr(after, '\r', static_cast<std::size_t>(to - after));
    return static_cast<const char*>(cr != nullptr ? cr : lf);
}

} // namespace

// p never moves backwards within a block, and a whole block is counted at once when it is
// replaced, so this is a vector count over the input, not a search. A CR at the end of one
// stretch and an LF at the start of the next are still one line end.
void Reader::countLinesUpTo(const char* p) {
    const char* scan = lineScan;
    if (countingLines && scan < p) {
        line += countLineEnds(scan, p, afterCR);
        afterCR = p[-1] == '\r';
        const char* lineEnd = lastLineEnd(scan, p);
        if (lineEnd != nullptr) {
            lineStart = baseOffset + static_cast<std::uint64_t>(lineEnd + 1 - base);
        }
    }
    lineScan = p;
}

Position Reader::positionAt(const char* p) {
    assert(countingLines);
    countLinesUpTo(p);
    const std::uint64_t offset = baseOffset + static_cast<std::uint64_t>(p - base);
    return {line, offset - lineStart + 1};
}

// The bytes the index was made of are about to go, or the storage to hold other bytes.
void Reader::forgetCursor() {
    tokens.base = tokens.at = nullptr;
    tokens.next = tokens.count = 0;
}

bool Reader::refill() {
    forgetCursor();
    if (nextChunk && !atEof && ok()) {
        return takeNextChunk();
    }
    if (atEof || fd < 0 || !ok()) {
        atEof = true;
        return false;
    }
    if (beforeRead && !beforeRead()) {
        halt();
        return false;
    }
    countLinesUpTo(last);
    baseOffset += static_cast<std::uint64_t>(last - base);
    if (last < filled) {
        base = next = lineScan = last;
        last += std::min(readBytes, static_cast<std::size_t>(filled - last));
        return true;
    }
    char* block = buffer.get();
    base = next = last = lineScan = filled = block;
    const ReadResult got = readSome(fd, block, blockSize);
    if (got.bytes > 0) {
        filled = block + got.bytes;
        last = block + std::min(got.bytes, readBytes);
        return true;
    }
    atEof = true;
    if (got.errorNumber != 0) {
        fail(readFailureText(got.errorNumber));
    }
    return false;
}

bool Reader::takeNextChunk() {
    countLinesUpTo(last);
    baseOffset += static_cast<std::uint64_t>(last - base);
    const std::string_view chunk = nextChunk();
    next = last = base = lineScan = chunk.data();
    last += chunk.size();
    atEof = chunk.empty();
    return !atEof;
}

bool Reader::skipTo(std::uint64_t offset) {
    assert(!countingLines && fd >= 0 && last == filled);
    const std::uint64_t blockEnd = offsetOf(last);
    if (offset > blockEnd) {
        const std::uint64_t skipped = (offset - blockEnd) / blockSize * blockSize;
        if (skipped > 0 && ::lseek(fd, static_cast<off_t>(skipped), SEEK_CUR) < 0) {
            fail(readFailureText(errno));
            return false;
        }
        forgetCursor();
        baseOffset = blockEnd + skipped;
        next = last = lineScan = filled = base;
        if (!refill() || offset > offsetOf(last)) {
            next = last;
            return false;
        }
    }
    forgetCursor();
    next = base + (offset - baseOffset);
    return true;
}

void Reader::returnUnread() {
    if (fd < 0) {
        return;
    }
    const auto unread = static_cast<off_t>(filled - next);
    struct stat status {};
    if (unread == 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (::lseek(fd, -unread, SEEK_CUR) >= 0) {
        forgetCursor();
        last = filled = next; // those bytes are the file's again
    }
}

} // namespace graphio
