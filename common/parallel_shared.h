// What the reading thread and the workers of the parallel batch share: the jobs and walks that
// go between them, the state they share under one lock, and the workers' side of the pool
// (parallel_pool.cpp). Only the parallel batch's own files include it.
#pragma once

#include "batch.h"
#include "graph_types.h"
#include "reader.h"
#include "stream_copy.h"
#include "writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphio::parallel {

// Input bytes on their way to a worker. Unlike a string's, the room it grows into is not
// cleared first, so that the copy of the input into it can bypass the cache: the worker that
// reads a job runs on another core, and ordinary stores would fetch every line of the buffer,
// often from the cache of the core that read it last.
struct Bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// The bytes it holds.
inline std::string_view viewOf(const Bytes& bytes) {
    return {bytes.data.get(), bytes.size};
}

// Room for at least `capacity` bytes, the bytes it holds kept.
inline void reserve(Bytes& bytes, std::size_t capacity) {
    if (capacity > bytes.capacity) {
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        copyPlainly(larger.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(larger);
        bytes.capacity = capacity;
    }
}

// No file offset: where a stretch's walk found no such place.
inline constexpr std::uint64_t NOWHERE = std::numeric_limits<std::uint64_t>::max();

// Copies of a few kilobytes or more bypass the cache; shorter ones are not worth a fence.
inline constexpr std::size_t STREAMED_COPY = 4096;

// The bytes from `from` to `to` added at its end; its room at least doubles when it grows.
inline void append(Bytes& bytes, const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    if (n == 0) {
        return;
    }
    if (bytes.size + n > bytes.capacity) {
        reserve(bytes, std::max(bytes.size + n, 2 * bytes.capacity));
    }
    char* at = bytes.data.get() + bytes.size;
    if (n >= STREAMED_COPY) {
        copyBypassingCache(at, from, n);
    } else {
        copyPlainly(at, from, n);
    }
    bytes.size += n;
}

// One job: a run of whole test cases, or one large case whose bytes come in pieces.
struct Job {
    int32_t casesBefore = 0;
    int32_t cases = 0;
    std::deque<Bytes> pieces;      // bytes not yet taken by the worker
    Bytes reading;                 // the piece the worker's reader is on
    std::size_t readingAt = 0;     // of its bytes, those handed to the reader
    bool closed = false;           // no more pieces will come
    bool cutByReadFailure = false; // the input failed where the job's bytes end
    bool reachedCut = false;       // the worker read up to that failure
    // A job read from the input file by its worker: its bytes from fileAt to fileEnd; while it
    // grows, fileEnd moves on (under the shared lock) as its case is gathered.
    bool fromFile = false;
    bool growing = false;
    std::uint64_t fileAt = 0;
    std::uint64_t fileEnd = 0;
    std::string readFailure; // when reading them failed
    bool onItsOwn = false;   // handed to no worker: made by jobOfGathered, for a failed write
    // Where the reading thread read its next block among the job's bytes, as counts of the
    // job's bytes before that read, and how many of those places the job's reader has asked for
    // bytes at. The one-thread run reads there only when its parser asks for the byte there, so
    // the reader is handed its bytes in stretches that end at those places, and the byte it last
    // asked for is kept: it asked at such a place when it has asked for that byte or a later one.
    // (A place is marked before the bytes after it come, but perhaps after it was asked at.)
    std::uint64_t inputFrom = 0; // the input offset of its first byte
    std::vector<std::uint64_t> readsAmong;
    std::size_t readsAsked = 0;
    std::uint64_t handedOut = 0; // bytes handed to its reader so far
    std::uint64_t askedAt = 0;   // the bytes before the one it last asked for
    int part = -1;               // which part of its one case, or -1 for whole cases
    bool lastPart = false;
    CaseHeader header{}; // a part's case, and the part's edges
    std::int64_t edges = 0;
    std::shared_ptr<PartBound> bound; // a part's, shared with the other parts of its case
    // A part read from a guess (see Splitter::guessParts): posted for the bytes of the file from
    // fileAt to guessEnd, its worker finds its cuts near both (or takes fileAt for its start,
    // when exactStart), the file offsets cutFrom and cutTo, then reads the bytes between them
    // from fileAt and fileEnd on as a job read from the file does, and parses them up to their
    // end, setting `edges` to the edges read. cutsFound is false when the cuts are not where it
    // looks, or the edges do not end at the second.
    std::uint64_t guessEnd = 0;
    std::uint64_t cutFrom = 0;
    std::uint64_t cutTo = 0;
    // What the part lowered its own copy of the case's bound to: its edges are the case's only
    // once the reading thread takes it.
    std::uint64_t boundFound = std::numeric_limits<std::uint64_t>::max();
    bool guessed = false;
    bool exactStart = false;
    bool cutsFound = false;
    std::atomic<bool> dropped{false}; // its work is thrown away: it need not be done
    std::string lines;                // the job's answers
    int32_t lineCount = 0;
    PartSummary summary; // or a part's summary
    // Its first error, and else where its bytes end; both relative to its first byte, as
    // placedFrom takes them.
    std::optional<InputError> error;
    Position end{1, 1};
    bool done = false;
    // Its worker waits here for a piece or the end, so that a piece wakes no other worker.
    std::condition_variable pieceOrEnd;
};

// Independent tasks of one test case, handed out to idle workers by index. It lives on the
// stack of the worker that posted it, which waits until every helper has left it.
struct TaskSet {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    int helpersInside = 0; // under the shared lock
};

// What the walk's thread and the reading thread both write while the walk runs, on a cache line
// of its own: beside the walk's own fields it made S3 take 1.12x as long.
struct alignas(64) WalkSignals {
    bool taken = false; // by a worker or the reading thread; under the shared lock
    bool done = false;
    // The guess is made, and where the case before the stretch's first ends once the reading
    // thread knows it: whichever of the two comes second tells a wrong guess, and the walk stops
    // there, or is dropped without waiting for the rest of it. Each is written, then the other
    // read, through std::atomic_ref in one order of all such accesses, so that one of the two
    // sees both; the shared lock, taken once a walk, made S2 0.94x as fast.
    bool guessKnown = false;
    std::uint64_t follows = NOWHERE;
    // Set by the reading thread, under the lock, once the walk's cases will not be taken; read
    // by the walk, through std::atomic_ref, after every case, so that a walk that went wrong
    // costs no more than the case it is in (read as shortest paths, a stretch's wrong cases may
    // cost far more than its real ones).
    bool dropped = false;
    bool droppedRunning = false; // dropped while a worker was on it: under the lock
};

// A stretch of a regular file whose test cases a worker finds and solves while the reading
// thread is still at cases before it, so that finding the cases of a batch of many is shared out
// as well as solving them, and their bytes are read by the workers rather than by the reading
// thread. Where the stretch's first case starts is not known yet, so it is guessed: the first
// token of the first line of two tokens after the stretch's first line end, which in a batch
// written a header or an edge a line is a header. The worker solves case after case from there,
// as if the guess were right, up to the first case that ends at the stretch's end or after. The
// reading thread takes those cases only once the stretch before ends its cases where this one's
// guess begins, so a wrong guess costs the stretch's work, never a wrong case: what was found
// from a wrong guess is dropped unwritten. Each walk has cache lines of its own, since its
// thread writes it case after case (its ends, above all): walks made one after another may lie
// side by side, and lines shared between two walks' threads made S3 take 1.13x as long.
struct alignas(64) Scout {
    WalkSignals signals;
    std::uint64_t from = 0;       // the file offset where the stretch begins
    std::uint64_t stretchEnd = 0; // and ends: its last case is the first to end there or after
    std::size_t mostCases = 0;
    // Found, as file offsets: the first case's start, and where the white space right before it
    // begins (`start` when there is none). Each case's end (the white space after its last
    // token), counted from `start`: a walk stops within two stretches of it, and four bytes a
    // case halve what a walk of cases of a few bytes each holds.
    std::uint64_t start = NOWHERE;
    std::uint64_t spaceBefore = NOWHERE;
    std::vector<std::uint32_t> ends;
    Position lead{1, 1}; // where `start` is, counted from spaceBefore
    std::uint64_t bytesRead = 0;
    // The cases' lines, and where the last one's bytes end, relative to `start`.
    std::string lines;
    Position end{1, 1};
    int32_t lineCount = 0;
    bool guessed = false;    // the first case starts at the guess, else at `from`
    bool reachedEnd = false; // a case ends at stretchEnd or after
};

// The buffer a worker reads stretches into, a piece at a time, kept from one stretch to the next:
// pieces of fresh memory for every stretch would cost page faults.
struct ScoutRoom {
    Bytes piece;
    std::uint64_t pieceAt = 0; // the file offset of its first byte
    std::size_t pieceSize = 0;
    bool refused = false; // a read stopped short of the file's end
};

// A worker asleep until it is woken, on a condition variable of its own: the worker woken is
// then the one that fell asleep last, whose caches, heap and tables are the warmest, rather
// than whichever the condition variable picks. A driver that sends one 512-vertex case at a
// time and waits for each line otherwise had its cases taken by each of the workers in turn,
// every one of which faulted in a matrix of its own.
struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
};

// What the main thread and the workers share, under one lock: jobs are tens of kilobytes of
// input at least, so the lock is taken far less often than per test case.
struct Shared {
    std::mutex lock;
    std::vector<Sleeper*> sleepers;    // asleep for a job to take, or the end; the last on top
    std::condition_variable forMain;   // a job done, or a piece taken
    std::deque<Job*> queue;            // jobs no worker has taken yet
    std::deque<Scout*> scouts;         // stretches to walk, taken before any job
    bool finished = false;             // no more jobs will come
    bool cancelled = false;            // the batch has stopped: drop what is left
    TaskSet* tasks = nullptr;          // a case's tasks that idle workers may help with
    std::condition_variable tasksDone; // the poster of `tasks` waits here
    // Strings that jobs are done with, kept for the next jobs' bytes and lines: filling one
    // again costs no allocation and no page faults, where a fresh one of that size is mapped
    // (or the heap grown) and its pages cleared, and freeing it gives them back. Each pool
    // holds at most mostSpare, so it never holds more than were in flight at once.
    std::vector<Bytes> spareBytes;
    std::vector<std::string> spareLines;
    std::size_t mostSpare = 0;
    std::size_t workers = 0;     // in the pool so far
    std::size_t mostWorkers = 0; // that the pool may grow to
    std::size_t asleep = 0;      // workers waiting for a job
    std::size_t starting = 0;    // started, and not yet waiting for one
    // While the main thread waits for input and for jobs at once (in poll), a job done is told
    // to it through this descriptor too; -1 when it could not be made.
    int jobDoneFd = -1;
    bool mainPolling = false;
    int fileFd = -1;                // the input, when jobs read parts of it for themselves
    std::size_t pieceBytes = 0;     // read at a time by such a job of whole cases
    std::size_t partPieceBytes = 0; // and by a part of a large case
};

// A buffer from the pool, or a new one; called with the shared lock held.
template <typename Buffer> Buffer takeSpare(std::vector<Buffer>& pool) {
    if (pool.empty()) {
        return {};
    }
    Buffer spare = std::move(pool.back());
    pool.pop_back();
    return spare;
}

// Wakes the worker that fell asleep last, if any is asleep; called with the lock held.
void wakeOneWorker(Shared& shared);
// Wakes every worker asleep; called with the lock held.
void wakeEveryWorker(Shared& shared);

// Keeps `used` for reuse, emptied, when the pool has room; called with the shared lock held.
void giveBack(Shared& shared, std::vector<std::string>& pool, std::string& used);
void giveBack(Shared& shared, std::vector<Bytes>& pool, Bytes& used);

// Runs task(0) to task(count - 1), sharing them with the workers that come free meanwhile.
void forEachShared(Shared& shared, std::size_t count, const std::function<void(std::size_t)>& task);

// Solves one job as runBatch solves those test cases, or one part of a case (the first part
// starts with the case's header), into `lines`, which `out` writes to, and marks it done.
void solveJob(Shared& shared, Job& job, const CaseSolvers& solvers, Writer& out,
              std::string& lines);

// Readies a part posted from a guess at where it starts to be read and parsed from the cuts it
// finds (parallel_parts.cpp); false when its cuts are not where they are guessed.
bool readGuessedPart(Shared& shared, Job& job);

// Walks the stretch, which the caller has just taken off shared.scouts, and solves the cases it
// finds there into `lines`, which `out` writes to (parallel_walks.cpp); called and returning
// with the lock held.
void walkScout(Shared& shared, std::unique_lock<std::mutex>& held, Scout& scout, ScoutRoom& room,
               const CaseSolvers& solvers, Writer& out, std::string& lines);

// A worker's life: jobs, walks and helping with posted tasks, until the batch has no more.
void work(Shared& shared, const CaseSolvers& solvers);

} // namespace graphio::parallel
