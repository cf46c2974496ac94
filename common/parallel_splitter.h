// The reading thread's side of the parallel batch: the Splitter, which finds the test cases,
// hands them out as jobs (or walks ahead, or parts of one case) and writes their lines in input
// order. Its methods lie in the files named after what they do: parallel_batch.cpp (gathering,
// handing out, writing), parallel_small_cases.cpp, parallel_walks.cpp and parallel_parts.cpp.
#pragma once

#include "file_ends.h"
#include "graph_types.h"
#include "parallel_batch.h"
#include "parallel_shared.h"
#include "parser.h"
#include "token_ends.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace graphio::parallel {

// A case of more parts than this is read from a regular file by its parts' workers. A smaller one
// is streamed by the reading thread, which reads and counts it sooner than every thread counts
// it, while the workers solve the cases before it.
inline constexpr std::int64_t FILE_PARTS = 4;

// A new case's bound for its parts to share, at its largest value.
inline std::shared_ptr<PartBound> newPartBound() {
    return std::make_shared<PartBound>(std::numeric_limits<std::uint64_t>::max());
}

// Lines looked at before guesses are made inside the bytes that they begin.
inline constexpr int LINES_LOOKED_AT = 4;

// Whether the white space from `p` holds a line end, and the `lines` lines after it (as far as
// `end`) hold firstTokens tokens, then three each. Bytes that end first say yes: the checks of
// what is read from guesses then tell.
bool laidOutALineEach(const char* p, const char* end, int firstTokens, std::int64_t lines);

// The bytes of file fd after offset `from` (0 when its size cannot be had).
std::uint64_t bytesAfter(int fd, std::uint64_t from);

// The value of the token that ends at `end` when it is 1 to 10 plain digits, else -1. The token
// starts after white space, or at `from`, which white space comes before.
std::int64_t plainCount(const char* from, const char* end);

// The file offset of the input's first byte, when `in` reads fd and fd is a regular file that
// can be read at any offset; else -1.
std::int64_t fileOffsetOfInput(const Reader& in, int fd);

// A large case whose parts are read from the input file by their workers, as far as it has been
// cut: the next part starts at file offset `start`, after `tokensBefore` of the case's tokens.
struct FileParts {
    CaseHeader header;
    std::uint64_t tokens;   // the case's edges' tokens
    std::uint64_t from;     // the file offset of its edges' first stretch
    std::uint64_t start;    // of the next part
    std::uint64_t blockEnd; // the file offset where the reading thread's block ends
    std::uint64_t caseAt;   // where the case's first byte is
    std::uint64_t tokensBefore = 0;
    std::uint64_t endsCounted = 0; // in the stretches counted so far
    std::uint64_t end = 0;         // the file offset where the case ends, once found
    int next = 0;                  // the next part's number
    std::shared_ptr<PartBound> bound = newPartBound();
};

// How the stretches of a window leave a case read from the file.
enum class Counted {
    MORE,     // its end is further on
    WHOLE,    // its last part has gone out
    FILE_ENDS // the file ends or fails first
};

enum class Gathered {
    ALL,          // every token asked for
    END,          // the input ended (or failed, or the batch stopped) first
    SETTLED_TOKEN // a token whose error message has all it shows: no need to read on
};

// Where the one-thread run flushes before a read of the input that falls inside a test case:
// once the lines of the cases before it are written, and only if that case's parser asks for
// the bytes of the read. A write that fails there stops the one-thread run there, while an error
// that the case has before those bytes stops it first.
struct FlushMark {
    int32_t cases;               // the cases before the one the read falls in
    std::uint64_t at;            // the input offset of the bytes read
    std::shared_ptr<Job> holder; // the job that holds that case's bytes there, once there is one
};

// What becomes of a job of whole cases when no other job is in flight: it goes to a worker all
// the same, or the reading thread solves it.
enum class WhenIdle : std::uint8_t { HandOut, SolveHere };

// Whether a run of starts is made whole, or only as far as walks still wait for workers.
enum class Starts : std::uint8_t { All, WhileWalksWait };

// The main thread's side: finding test cases, handing out jobs, writing lines in order.
class Splitter {
  public:
    Splitter(Reader& input, int inputDescriptor, Writer& output, Shared& state,
             const ParallelLimits& sizes, int workers, CaseSolvers combiner,
             std::function<std::string()> startWorker)
        : in(input), inputFd(inputDescriptor), out(output), shared(state), limits(sizes),
          mostInFlight(static_cast<std::size_t>(workers) * sizes.jobsPerWorker),
          mine(std::move(combiner)), addWorker(std::move(startWorker)),
          fileBase(fileOffsetOfInput(input, inputDescriptor)) {}

    void run(int32_t testNo);
    // The batch's first error in input order, "" when none.
    std::string firstError() const { return error; }
    // The reader's hook before every read of the input.
    bool beforeRead();

  private:
    void waitForAnswersOrInput();
    void takeSmallCases(int32_t testNo);
    bool takeSmallRun(int32_t testNo);
    bool takeScouted(int32_t testNo);
    std::size_t postScout(std::deque<std::unique_ptr<Scout>>& posted, std::uint64_t from,
                          bool guessed, std::size_t mostCases);
    void pushSolved(std::shared_ptr<Job> job);
    void waitForScout(Scout& scout);
    void retireScout(std::deque<std::unique_ptr<Scout>>& posted);
    void keepSpare(std::unique_ptr<Scout> scout);
    void dropScouts(std::deque<std::unique_ptr<Scout>>& posted, std::size_t count);
    void reapDropped(bool all);
    std::uint64_t takeScoutedCases(Scout& scout, std::size_t count, std::uint64_t from,
                                   std::uint64_t& nextRead);
    void takeFound(const char* from, std::size_t found);
    Gathered gather(std::size_t tokens, std::string* text = nullptr);
    void passWindow(std::uint64_t space, std::ptrdiff_t width);
    bool tokenSettlesAtBlockEnd();
    void finishCase(bool cutByReadFailure);
    void spill();
    Gathered gatherInParts(CaseHeader header);
    bool splitFromFile(CaseHeader header, std::uint64_t caseStart);
    Counted countParts(FileParts& cutting, bool untilAPart);
    Counted cutCounted(FileParts& cutting, const std::vector<StretchEnds>& window,
                       std::size_t first);
    Counted guessParts(FileParts& cutting);
    void postGuessed(std::deque<std::shared_ptr<Job>>& posted, const FileParts& cutting,
                     std::uint64_t at, std::size_t count, bool exactStart);
    void waitForGuessed(const Job& part);
    void dropGuessed(std::deque<std::shared_ptr<Job>>& posted);
    void reapGuessed(bool all);
    void cutAt(FileParts& cutting, std::uint64_t tokens, std::uint64_t at, bool last);
    void startEveryWorker();
    void startWorkers(std::size_t more, Starts starts = Starts::All);
    bool solveQueuedFilePart();
    void openPart(int part, CaseHeader header, std::int64_t edges, bool last,
                  const std::shared_ptr<PartBound>& bound);
    void closePart();
    void openStream(std::shared_ptr<Job> job);
    void dispatchBundle(bool cutByReadFailure, WhenIdle whenIdle = WhenIdle::HandOut);
    void push(std::shared_ptr<Job> job, WhenIdle whenIdle = WhenIdle::HandOut);
    void markRead(std::uint64_t at);
    std::string errorOf(const Job& job, Position start) const;
    void giveMarksTo(const std::shared_ptr<Job>& job, std::uint64_t end);
    std::string errorBeforeRead(const FlushMark& mark);
    std::shared_ptr<Job> jobOfGathered(const FlushMark& mark);
    void settle(const std::shared_ptr<Job>& job);
    std::uint64_t bundleFrom() const;
    std::size_t spillBytes() const;
    void streamFromFile(Job& job) const;
    Bytes spareBytes();
    void sendGathered();
    void copyGathered();
    std::size_t gatheredBytes() const;
    void writeDone();
    void writeLines(std::string_view lines, int32_t count, int32_t casesBefore);
    void writeLinesAtOnce(std::string_view lines);
    void flushThrough(int32_t casesWritten);
    void waitUntil(const std::function<bool()>& ready);
    void stop(std::string why);

    Reader& in;
    int inputFd;
    Writer& out;
    Shared& shared;
    const ParallelLimits& limits;
    std::size_t mostInFlight;
    CaseSolvers mine; // the main thread's own, to combine a split case's parts
    // Starts one more worker in the pool: "", or why the system would not start its thread.
    std::function<std::string()> addWorker;
    // The file offset of the input's first byte, when the input is a regular file whose parts
    // workers may read for themselves; else -1.
    std::int64_t fileBase;
    // Where the one-thread run would have flushed: before each read of the input, once the
    // lines of every case read whole by then were written. Only a case's first read is marked:
    // a flush at a later one has no new lines to write.
    std::deque<FlushMark> flushMarks;
    int32_t lastMarked = -1; // the cases before the last mark

    std::deque<std::shared_ptr<Job>> inFlight; // handed out, lines not yet written
    // Where the first job not yet written starts in the whole input: each job's bytes start
    // where the one before it ends.
    Position nextStart{1, 1};
    std::shared_ptr<Job> writing; // the job whose lines are being written, and where it starts
    Position writingStart{1, 1};
    // Whole cases not yet handed out, then the bytes of the case being gathered from caseOffset
    // on; while that case streams, only its bytes not yet sent.
    Bytes bundle;
    std::size_t caseOffset = 0;
    // The bytes gathered from the current block but not yet copied into the bundle: from here to
    // the reader's position. Copying a block's worth at once costs far less than a copy a case.
    const char* copiedUpTo = nullptr;
    int32_t bundleCases = 0;
    int32_t bundleCasesBefore = 0;
    int32_t caseNumber = 0;
    // The case being gathered, when it is streamed; shared, since its worker may finish it (at
    // an error) and its lines be written while it is still being gathered.
    std::shared_ptr<Job> stream;
    bool inToken = false; // the last byte gathered is part of a token
    std::size_t tokenBytes = 0;
    // The token that the last block gathered ended in, as the general path judges it.
    TokenScan tokenAtBlockEnd;
    bool stopped = false;  // nothing more is read or handed out
    int32_t testCount = 0; // that the batch has
    std::string error;
    std::uint64_t reads = 0; // of the input, so far
    // The token ends of the bytes where the next small cases lie, and where those cases end: a
    // case has at least two tokens, each with white space after it.
    std::array<std::uint64_t, MASK_BLOCKS> endMask{};
    std::array<std::uint32_t, MASK_BLOCKS * END_BLOCK / 4> caseEnds{};
    ScoutRoom walking; // for the stretches that no worker has taken in time
    // Walks done with, kept so that the next ones find room for their cases' ends: a worker
    // that grows that room in its own heap while the reading thread frees it costs both.
    std::vector<std::unique_ptr<Scout>> spareScouts;
    // Walks whose cases are not taken, that a worker may still be on.
    std::vector<std::unique_ptr<Scout>> droppedWalks;
    std::uint64_t scoutedInVain = 0;      // bytes read by walks whose cases were not taken
    std::uint64_t scoutsBarredBefore = 0; // no walks ahead from offsets before this
    std::uint64_t fileSize = NOWHERE;     // the input file's, once asked
    std::uint64_t guessedInVain = 0;      // bytes posted for parts read from guesses, dropped
    std::vector<std::shared_ptr<Job>> droppedParts; // that a worker may still be on
};

} // namespace graphio::parallel
