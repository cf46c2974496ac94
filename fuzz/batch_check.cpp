// The rules behind batch_check.h. Each is stated where it is checked; together they say that
// a batch is either answered whole or stopped with one clear line, never anything in between.
#include "batch_check.h"

#include "reference_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzzcheck {
namespace {

// Block sizes for the descriptor reader, picked by input length so that every kind of token
// cut at a block end turns up. Only one input in DESCRIPTOR_SHARE takes that road, since each
// run over a descriptor sets up a reader of its own with a 128 KiB read block.
constexpr std::size_t DESCRIPTOR_SHARE = 4;
constexpr std::size_t BLOCK_SIZES[] = {1, 2, 3, 5, 8, 13, 64, 4096};
// What the descriptor reader hands out of each read at a time, as from a widened pipe: the
// block size divided by one of these, picked by input length too.
constexpr std::size_t SHARE_DIVISORS[] = {1, 2, 3, 64};
// Worker threads for the run with threads, which one input in THREADS_SHARE takes.
constexpr int THREADS = 3;
constexpr std::size_t THREADS_SHARE = 4;
// Stretches that the run with threads walks ahead, picked by input length. A walk needs four of
// them left in the file, room in one for eight cases' edges of 6 bytes each (as many edges as the
// next header has), and that header whole in the reader's block (the two largest sizes above),
// so these take walks of cases of one, two and three edges from inputs of 196, 388 and 592
// bytes on; the last size leaves walks out. The seeds named walked-* take them.
constexpr std::size_t STRETCH_SIZES[] = {49, 97, 148, 1U << 19};

BatchResult runOverMemory(const Program& program, std::string_view bytes) {
    BatchResult result;
    graphio::Writer out = graphio::Writer::toString(result.out);
    graphio::Reader in = graphio::Reader::fromMemory(bytes);
    graphio::runBatch(in, out, program.newSolvers().solveCase);
    out.flush();
    result.report = graphio::batchReport(program.name, in, out);
    result.lastCase = in.caseNumber();
    return result;
}

// The same batch with the bytes on standard input, read `blockSize` bytes at a time.
BatchResult runOverDescriptor(const Program& program, std::string_view bytes, std::size_t blockSize,
                              std::size_t shareBytes) {
    static const int file = ::memfd_create("batch", 0);
    require(file >= 0, "memfd_create failed", bytes);
    require(::ftruncate(file, 0) == 0 &&
                ::pwrite(file, bytes.data(), bytes.size(), 0) ==
                    static_cast<ssize_t>(bytes.size()) &&
                ::lseek(file, 0, SEEK_SET) == 0 && ::dup2(file, STDIN_FILENO) == STDIN_FILENO,
            "cannot put the batch on standard input", bytes);
    BatchResult result;
    graphio::Writer out = graphio::Writer::toString(result.out);
    graphio::Reader in = graphio::Reader::fromDescriptor(
        STDIN_FILENO,
        [&out] {
            out.flush();
            return out.ok();
        },
        blockSize);
    in.readAtMost(shareBytes);
    graphio::runBatch(in, out, program.newSolvers().solveCase);
    out.flush();
    result.report = graphio::batchReport(program.name, in, out);
    result.lastCase = in.caseNumber();
    return result;
}

// The same batch solved by worker threads, read from a file in blocks of `blockSize`, with jobs,
// pieces, parts and stretches walked ahead far smaller than the programs', so that small inputs
// cross their bounds.
BatchResult runOverThreads(const Program& program, std::string_view bytes, std::size_t blockSize,
                           std::size_t stretchBytes) {
    const int file = ::memfd_create("threads", 0);
    require(file >= 0 &&
                ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                ::lseek(file, 0, SEEK_SET) == 0,
            "cannot put the batch in a file", bytes);
    BatchResult result;
    graphio::Writer out = graphio::Writer::toString(result.out);
    graphio::Reader in = graphio::Reader::fromDescriptor(file, nullptr, blockSize);
    const graphio::ParallelLimits tiny{40, 64, 2, 2, 3, stretchBytes};
    const std::string error =
        graphio::runBatchInParallel(in, file, out, program.newSolvers, THREADS, tiny);
    out.flush();
    ::close(file);
    result.report = graphio::batchReport(program.name, error, out);
    return result;
}

bool isAnswerLine(const Program& program, std::string_view line) {
    if (line == "no solution") {
        return true;
    }
    // A decimal as writeValue has it: no plus sign, no leading zero, no "-0".
    const bool negative = line.starts_with('-');
    const std::string_view digits = line.substr(negative ? 1 : 0);
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || negative))) {
        return false;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    return error == std::errc{} && end == line.data() + line.size() && value >= program.lowest &&
           value <= program.highest;
}

// Every line well formed; returns how many there are.
std::size_t countAnswerLines(const Program& program, const BatchResult& result,
                             std::string_view bytes) {
    std::string_view rest = result.out;
    require(rest.empty() || rest.ends_with('\n'), "output does not end with a newline", bytes);
    std::size_t lines = 0;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        require(isAnswerLine(program, rest.substr(0, newline)), "malformed answer line", bytes);
        rest.remove_prefix(newline + 1);
        ++lines;
    }
    return lines;
}

// One line "<program>: error: <text>", printable ASCII only (a bad token is escaped, so the
// report cannot drive a terminal).
bool isErrorLine(const Program& program, std::string_view report) {
    const std::string prefix = std::string(program.name) + ": error: ";
    if (!report.starts_with(prefix) || !report.ends_with('\n') ||
        report.size() == prefix.size() + 1) {
        return false;
    }
    report.remove_suffix(1);
    return std::ranges::all_of(report, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The numbers the real reader takes, grouped as the plain reader groups them: the test count,
// each case's counts, each edge's three numbers with endpoints as written; and its error.
ReferenceBatch readForReal(std::string_view bytes) {
    ReferenceBatch batch;
    std::string ignored;
    graphio::Writer out = graphio::Writer::toString(ignored);
    graphio::Reader in = graphio::Reader::fromMemory(bytes);
    const int32_t count = graphio::readTestCount(in);
    if (ok(in)) {
        batch.numbers.push_back(count);
    }
    graphio::Reader again = graphio::Reader::fromMemory(bytes);
    graphio::runBatch(again, out, [&batch](graphio::Reader& r, graphio::Writer&) {
        const graphio::CaseHeader header = graphio::readCaseHeader(r);
        if (!ok(r)) {
            return;
        }
        batch.numbers.insert(batch.numbers.end(), {header.n, header.m});
        // The programs' own edge loop, so that runs of edges go through the bulk stages.
        graphio::forEachEdge(r, header.n, header.m, [&batch](const graphio::Edge& e) {
            batch.numbers.insert(batch.numbers.end(), {e.x + 1, e.y + 1, e.z});
        });
        if (!ok(r)) {
            return;
        }
        ++batch.casesRead;
    });
    batch.error = again.error();
    return batch;
}

// The real reader takes exactly what the plain one takes, and fails where and as it fails.
void checkAgainstPlainReader(std::string_view bytes) {
    const ReferenceBatch expected = readReference(bytes);
    const ReferenceBatch real = readForReal(bytes);
    require(real.numbers == expected.numbers, "the reader's numbers differ from the plain reader's",
            bytes);
    require(real.casesRead == expected.casesRead,
            "the reader reads another number of whole cases than the plain reader", bytes);
    require(real.error == expected.error, "the reader's error differs from the plain reader's",
            bytes);
}

// The test count as the batch declares it, or -1 when it declares none.
std::int64_t declaredTestCount(std::string_view bytes) {
    graphio::Reader in = graphio::Reader::fromMemory(bytes);
    const int32_t count = graphio::readTestCount(in);
    return ok(in) ? count : -1;
}

} // namespace

void require(bool holds, const char* what, std::string_view bytes) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "broken rule: %s\ninput (%zu bytes): \"%.*s\"\n", what, bytes.size(),
                 static_cast<int>(std::min<std::size_t>(bytes.size(), 2000)), bytes.data());
    std::abort();
}

BatchResult checkBatch(const Program& program, std::string_view bytes) {
    checkAgainstPlainReader(bytes);
    BatchResult result = runOverMemory(program, bytes);
    const std::size_t lines = countAnswerLines(program, result, bytes);
    const std::int64_t declared = declaredTestCount(bytes);
    if (result.report.empty()) {
        // Success means every declared test case has its line.
        require(declared == result.lastCase && lines == static_cast<std::size_t>(declared),
                "exit status 0 without a line for every test case", bytes);
    } else {
        // Every test case before the bad one has its line, the bad one has none, and nothing
        // after it was begun.
        require(isErrorLine(program, result.report), "error report is not one clear line", bytes);
        require(declared < 0 ? result.lastCase == 0 : result.lastCase <= declared,
                "a test case begun beyond the declared count", bytes);
        require(lines == static_cast<std::size_t>(std::max(result.lastCase - 1, 0)),
                "the lines before the bad test case are not all there", bytes);
    }
    const std::string plainError = readReference(bytes).error;
    require(
        result.report ==
            (plainError.empty() ? "" : std::string(program.name) + ": error: " + plainError + "\n"),
        "the program's report is not the plain reader's error", bytes);
    if (bytes.size() % DESCRIPTOR_SHARE == 0) {
        const std::size_t pick = bytes.size() / DESCRIPTOR_SHARE % std::size(BLOCK_SIZES);
        const std::size_t divisor =
            SHARE_DIVISORS[bytes.size() / DESCRIPTOR_SHARE / std::size(BLOCK_SIZES) %
                           std::size(SHARE_DIVISORS)];
        const BatchResult blocks =
            runOverDescriptor(program, bytes, BLOCK_SIZES[pick],
                              std::max<std::size_t>(BLOCK_SIZES[pick] / divisor, 1));
        require(blocks.out == result.out, "block reads give other lines than memory", bytes);
        require(blocks.report == result.report, "block reads give another report than memory",
                bytes);
    }
    if (bytes.size() % THREADS_SHARE == 1) {
        const std::size_t pick = bytes.size() / THREADS_SHARE % std::size(BLOCK_SIZES);
        const std::size_t stretch =
            STRETCH_SIZES[bytes.size() / THREADS_SHARE / std::size(BLOCK_SIZES) %
                          std::size(STRETCH_SIZES)];
        const BatchResult threads = runOverThreads(program, bytes, BLOCK_SIZES[pick], stretch);
        require(threads.out == result.out, "worker threads give other lines than one thread",
                bytes);
        require(threads.report == result.report,
                "worker threads give another report than one thread", bytes);
    }
    return result;
}

} // namespace fuzzcheck
