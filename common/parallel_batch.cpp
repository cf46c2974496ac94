// The parallel batch behind parallel_batch.h. The main thread reads the input: it finds each
// test case's end by counting tokens (the header's two, then three an edge; small cases over
// masks of token ends, 4 KiB at a time), gathers whole cases into bundles and hands them to the
// workers, or streams a large case to one worker in pieces (or, for a program that solves parts,
// to several workers a part each; from a regular file, a case of many parts is cut where a count
// of token ends on every thread says, and then read in parts from guesses at where they start,
// which the main thread checks in order), and it writes the workers' lines in input order,
// flushing where one thread flushes. From a regular file a stream's bytes are not copied: its
// worker reads them from the file; and a batch of many cases a stretch is found and solved by
// the workers themselves, a stretch each from a guess at where its first case starts, which the
// main thread checks in order (see Scout). A worker parses and solves its job with the
// one-thread code over the job's bytes, so its lines are exactly those of the one-thread run. It
// also counts the job's line ends, which the main thread does not: the job's first error is found
// at a place relative to the job's start, and the main thread, writing jobs in input order,
// places it in the whole input from where the jobs before it ended. An idle worker also takes
// tasks that a worker solving a large case hands out.
#include "parallel_batch.h"

#include "descriptor.h"
#include "file_ends.h"
#include "messages.h"
#include "parser.h"
#include "processor.h"
#include "stream_copy.h"
#include "token_ends.h"
#include "token_kernels.h"
#include "window_parse.h"
#include "writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace graphio {
namespace {

// Input bytes on their way to a worker. Unlike a string's, the room it grows into is not
// cleared first, so that the copy of the input into it can bypass the cache: the worker that
// reads a job runs on another core, and ordinary stores would fetch every line of the buffer,
// often from the cache of the core that read it last.
struct Bytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

std::string_view viewOf(const Bytes& bytes) {
    return {bytes.data.get(), bytes.size};
}

void reserve(Bytes& bytes, std::size_t capacity) {
    if (capacity > bytes.capacity) {
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        copyPlainly(larger.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(larger);
        bytes.capacity = capacity;
    }
}

// No file offset: where a stretch's walk found no such place.
constexpr std::uint64_t NOWHERE = std::numeric_limits<std::uint64_t>::max();

// A case of more parts than this is read from a regular file by its parts' workers. A smaller one
// is streamed by the reading thread, which reads and counts it sooner than every thread counts
// it, while the workers solve the cases before it.
constexpr std::int64_t FILE_PARTS = 4;

// The most stretches of a large case that one window of its count takes, per thread: a window
// is counted before its parts go out, so a smaller one lets the parts start sooner.
constexpr std::size_t MOST_STRETCHES_A_THREAD = 8;

// A part read from a guess is posted for this many chunks of the file, and looks for its cuts
// this many bytes either side of where they are guessed (or half a chunk, when chunks are
// smaller): a line end further off stops the guesses.
constexpr std::uint64_t GUESSED_CHUNKS = 2;
constexpr std::uint64_t GUESS_LOOK = 4096;

// Copies of a few kilobytes or more bypass the cache; shorter ones are not worth a fence.
constexpr std::size_t STREAMED_COPY = 4096;

void append(Bytes& bytes, const char* from, const char* to) {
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
    bool onItsOwn = false;   // handed to no worker: made only to settle a failed write (below)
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
    // when exactStart), the file offsets cutFrom and cutTo, and counts the tokens between them.
    // cutsFound is false when they are not where it looks.
    std::uint64_t guessEnd = 0;
    std::uint64_t cutFrom = 0;
    std::uint64_t cutTo = 0;
    std::uint64_t tokens = 0;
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
    int fileFd = -1;            // the input, when jobs read parts of it for themselves
    std::size_t pieceBytes = 0; // read at a time by such a job
};

// An eventfd that the workers tell the main thread by, closed when the batch is done (after the
// workers, which are joined before it goes).
struct EventDescriptor {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    EventDescriptor() = default;
    EventDescriptor(const EventDescriptor&) = delete;
    EventDescriptor& operator=(const EventDescriptor&) = delete;
    ~EventDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Wakes the worker that fell asleep last, if any is asleep; called with the lock held.
void wakeOneWorker(Shared& shared) {
    if (shared.sleepers.empty()) {
        return;
    }
    Sleeper& sleeper = *shared.sleepers.back();
    shared.sleepers.pop_back();
    sleeper.woken = true;
    sleeper.wake.notify_one();
}

// Called with the lock held.
void wakeEveryWorker(Shared& shared) {
    while (!shared.sleepers.empty()) {
        wakeOneWorker(shared);
    }
}

// Until the worker is woken (or wakes by itself), as one of shared.asleep; called and returning
// with the lock held.
void sleepUntilWoken(Shared& shared, std::unique_lock<std::mutex>& held, Sleeper& me) {
    me.woken = false;
    shared.sleepers.push_back(&me);
    ++shared.asleep;
    me.wake.wait(held);
    --shared.asleep;
    if (!me.woken) {
        shared.sleepers.erase(std::find(shared.sleepers.begin(), shared.sleepers.end(), &me));
    }
}

// Tells the main thread, if it is waiting in poll, that a job is done; called with the lock held.
void tellMainPolling(const Shared& shared) {
    if (shared.mainPolling) {
        const std::uint64_t one = 1;
        // An eventfd's count cannot overflow here, so the write only fails on a lost descriptor,
        // and then the main thread's poll still ends when input comes.
        [[maybe_unused]] const ssize_t written = ::write(shared.jobDoneFd, &one, sizeof one);
    }
}

// Keeps `used` for reuse, emptied, when the pool has room; called with the shared lock held.
void giveBack(Shared& shared, std::vector<std::string>& pool, std::string& used) {
    // A string that never left its inline buffer owns no storage worth keeping.
    if (pool.size() < shared.mostSpare && used.capacity() > std::string().capacity()) {
        used.clear();
        pool.push_back(std::move(used));
    }
    used = std::string();
}

void giveBack(Shared& shared, std::vector<Bytes>& pool, Bytes& used) {
    if (pool.size() < shared.mostSpare && used.capacity > 0) {
        used.size = 0;
        pool.push_back(std::move(used));
    }
    used = Bytes();
}

// A buffer from the pool, or a new one; called with the shared lock held.
template <typename Buffer> Buffer takeSpare(std::vector<Buffer>& pool) {
    if (pool.empty()) {
        return {};
    }
    Buffer spare = std::move(pool.back());
    pool.pop_back();
    return spare;
}

// Runs the set's tasks that no one has taken yet.
void runTasks(TaskSet& set) {
    for (std::size_t i = set.next++; i < set.count; i = set.next++) {
        (*set.task)(i);
        ++set.done;
    }
}

// Helpers::forEach with idle workers: the poster works too, and only one case's tasks are out
// at a time (another case meanwhile runs its own tasks itself). The tasks go to workers that
// come free while they are out; none is woken for them. A sleeping worker takes 30 to 45 us to
// wake here, a round's set of tiles takes 60 to 300 us on one thread, and the poster then waits
// for its helpers' last tiles: woken for every set, the workers made a 512-vertex case sent on
// its own through a pipe (a driver waiting for each line) take 7.1 ms at --jobs 0, against
// 2.1 ms on one thread.
void forEachShared(Shared& shared, std::size_t count,
                   const std::function<void(std::size_t)>& task) {
    TaskSet set{&task, count};
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        if (shared.tasks == nullptr && count > 1) {
            shared.tasks = &set;
        }
    }
    runTasks(set);
    std::unique_lock<std::mutex> held(shared.lock);
    if (shared.tasks == &set) {
        shared.tasks = nullptr;
    }
    shared.tasksDone.wait(held, [&set] { return set.done == set.count && set.helpersInside == 0; });
}

// An idle worker's share of the posted tasks; called and returning with the lock held.
void helpWith(Shared& shared, std::unique_lock<std::mutex>& held) {
    TaskSet& set = *shared.tasks;
    ++set.helpersInside;
    held.unlock();
    runTasks(set);
    held.lock();
    --set.helpersInside;
    if (shared.tasks == &set) {
        shared.tasks = nullptr; // every task is taken
    }
    shared.tasksDone.notify_all();
}

// The most bytes that the job's reader may be handed next: those up to the next place of
// readsAmong that it has not been handed all the bytes before.
std::uint64_t bytesToNextRead(Job& job) {
    while (job.readsAsked < job.readsAmong.size() &&
           job.readsAmong[job.readsAsked] <= job.handedOut) {
        ++job.readsAsked;
    }
    return job.readsAsked < job.readsAmong.size() ? job.readsAmong[job.readsAsked] - job.handedOut
                                                  : std::numeric_limits<std::uint64_t>::max();
}

// Where the next piece of a job read from the input file ends, and the most bytes it may have:
// for a job that grows, once there are bytes past fileAt or the job has closed. An end no further
// than fileAt: the job's bytes are all read.
struct PieceBounds {
    std::uint64_t end;
    std::uint64_t mostBytes;
    bool cutByReadFailure; // as the job has it, once it is closed
};

PieceBounds boundsOfNextPiece(Shared& shared, Job& job) {
    job.askedAt = job.handedOut;
    if (!job.growing) {
        return {job.fileEnd, bytesToNextRead(job), job.cutByReadFailure};
    }
    std::unique_lock<std::mutex> held(shared.lock);
    job.pieceOrEnd.wait(held,
                        [&] { return job.fileEnd > job.fileAt || job.closed || shared.cancelled; });
    return {shared.cancelled ? job.fileAt : job.fileEnd, bytesToNextRead(job),
            job.cutByReadFailure};
}

// The next piece of a job that its worker reads from the input file, into the job's own
// buffer: no other thread takes part.
std::string_view readPiece(Shared& shared, Job& job) {
    const PieceBounds bounds = boundsOfNextPiece(shared, job);
    if (job.fileAt >= bounds.end) {
        job.reachedCut = job.reachedCut || bounds.cutByReadFailure;
        return {};
    }
    if (job.reading.capacity == 0) {
        const std::lock_guard<std::mutex> held(shared.lock);
        job.reading = takeSpare(shared.spareBytes);
    }
    const auto asked = static_cast<std::size_t>(
        std::min({std::uint64_t{shared.pieceBytes}, bounds.end - job.fileAt, bounds.mostBytes}));
    reserve(job.reading, asked);
    const ReadResult got = readAt(shared.fileFd, job.reading.data.get(), asked, job.fileAt);
    if (got.bytes == 0) {
        // A file cut short since its ends were counted ends the job early, as its end would.
        if (got.errorNumber != 0) {
            job.readFailure = readFailureText(got.errorNumber);
            job.reachedCut = true;
        }
        job.fileAt = bounds.end;
        return {};
    }
    job.fileAt += got.bytes;
    job.handedOut += got.bytes;
    job.reading.size = got.bytes;
    return viewOf(job.reading);
}

std::string_view nextPiece(Shared& shared, Job& job) {
    if (job.fromFile) {
        return readPiece(shared, job);
    }
    std::unique_lock<std::mutex> held(shared.lock);
    job.askedAt = job.handedOut;
    if (job.readingAt == job.reading.size) {
        job.pieceOrEnd.wait(held,
                            [&] { return !job.pieces.empty() || job.closed || shared.cancelled; });
        if (job.pieces.empty() || shared.cancelled) {
            job.reachedCut = job.cutByReadFailure;
            return {};
        }
        giveBack(shared, shared.spareBytes, job.reading);
        job.reading = std::move(job.pieces.front());
        job.readingAt = 0;
        job.pieces.pop_front();
        shared.forMain.notify_one();
    }
    // Places of reads are marked while the job waits for the bytes after them.
    const auto bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(job.reading.size - job.readingAt, bytesToNextRead(job)));
    const std::string_view piece = viewOf(job.reading).substr(job.readingAt, bytes);
    job.readingAt += bytes;
    job.handedOut += bytes;
    return piece;
}

// Where a part read from a guess ends and the next begins, near file offset `at`: right after the
// last token before the first line end at or after `at`. `bytes` hold the `size` bytes of the
// file from offset `first`, all there are when the file ends there, which then ends a line too.
// The cut is looked for within `look` bytes either side of `at`, so that the parts on both sides,
// each of which has read those bytes, find the same one; NOWHERE when it is not there.
std::uint64_t cutNear(const char* bytes, std::uint64_t first, std::size_t size, bool fileEnds,
                      std::uint64_t at, std::uint64_t look) {
    // A cut guessed past the file's end is at its end.
    const std::size_t from = std::min<std::size_t>(at - first, size);
    const std::size_t lowest = from > look ? from - look : 0;
    const std::size_t highest = std::min<std::size_t>(size, from + look);
    std::size_t lineEnd = from;
    while (lineEnd < highest && bytes[lineEnd] != '\n') {
        ++lineEnd;
    }
    if (lineEnd == highest && !(fileEnds && highest == size)) {
        return NOWHERE;
    }
    std::size_t cut = lineEnd;
    while (cut > lowest && isSpace(bytes[cut - 1])) {
        --cut;
    }
    return cut == lowest ? NOWHERE : first + cut;
}

// Reads a part posted from a guess into the job's buffer, with GUESS_LOOK bytes (or half a
// chunk) more on both sides, finds its cuts and counts the tokens between them, and readies the
// job to be parsed from those bytes: its edges are a third of the tokens. False when its cuts
// are not found, the read fails or the tokens do not make whole edges; the reading thread then
// counts the case on from the part's start, which it knows once the parts before it are taken.
bool readGuessedPart(Shared& shared, Job& job) {
    if (job.dropped.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::uint64_t look = std::min<std::uint64_t>(GUESS_LOOK, shared.pieceBytes / 2);
    const std::uint64_t first = job.exactStart ? job.fileAt : job.fileAt - look;
    const auto wanted = static_cast<std::size_t>(job.guessEnd + look - first);
    if (job.reading.capacity == 0) {
        const std::lock_guard<std::mutex> held(shared.lock);
        job.reading = takeSpare(shared.spareBytes);
    }
    job.reading.size = 0;
    // Room for the count's blocks past the last byte, and for the white space it is given there
    // when the file ends right after a token.
    reserve(job.reading, wanted + static_cast<std::size_t>(END_BLOCK) + 1);
    char* bytes = job.reading.data.get();
    std::size_t size = 0;
    for (;;) {
        const ReadResult got = readAt(shared.fileFd, bytes + size, wanted - size, first + size);
        if (got.errorNumber != 0) {
            return false;
        }
        size += got.bytes;
        if (got.bytes == 0 || size == wanted) {
            break;
        }
    }
    const bool fileEnds = size < wanted;
    const std::uint64_t from =
        job.exactStart ? first : cutNear(bytes, first, size, fileEnds, job.fileAt, look);
    const std::uint64_t to = cutNear(bytes, first, size, fileEnds, job.guessEnd, look);
    if (from == NOWHERE || to == NOWHERE || to <= from) {
        return false;
    }
    // Every cut is white space right after a token, or the file's end: each token between two
    // ends by the second, where the count finds its end once that is white space.
    const std::size_t start = from - first;
    const std::size_t end = to - first;
    bytes[end] = ' ';
    job.tokens = tokenEndsIn(bytes + start + 1, end - start, false);
    if (job.tokens == 0 || job.tokens % 3 != 0 || job.dropped.load(std::memory_order_relaxed)) {
        return false;
    }
    job.cutFrom = from;
    job.cutTo = to;
    job.cutsFound = true;
    job.edges = static_cast<std::int64_t>(job.tokens / 3);
    job.reading.size = end;
    job.readingAt = start;
    return true;
}

// Solves one job as runBatch solves those test cases, or one part of a case: the first part
// starts with the case's header.
void solveJob(Shared& shared, Job& job, const CaseSolvers& solvers, Writer& out,
              std::string& lines) {
    // Every job starts right after a token, never inside a line end.
    Reader in = Reader::fromChunks([&shared, &job] { return nextPiece(shared, job); }, {1, 1},
                                   job.casesBefore);
    PartSummary summary;
    if (job.part >= 0 && (!job.guessed || readGuessedPart(shared, job))) {
        in.beginCase();
        if (job.part == 0) {
            readCaseHeader(in);
        }
        if (ok(in)) {
            if (job.guessed) {
                // Edges read from a wrong guess (or past the case's end) are not the case's, and
                // a bound lowered by them would drop edges that the case's tree needs.
                PartBound own{job.bound->load(std::memory_order_relaxed)};
                summary = solvers.solvePart(in, job.header.n, job.edges, own);
                job.boundFound = own.load(std::memory_order_relaxed);
            } else {
                summary = solvers.solvePart(in, job.header.n, job.edges, *job.bound);
            }
        }
    }
    for (int32_t i = 0; i < job.cases && ok(in); ++i) {
        in.beginCase();
        solvers.solveCase(in, out);
    }
    out.flush();
    // The job's bytes end right after its last token, where its reader stands.
    const Position end = ok(in) ? in.positionAt(in.pos()) : Position{1, 1};
    // Counted here, in parallel, rather than by the thread that writes them.
    const auto lineCount =
        static_cast<int32_t>(countLineEnds(lines.data(), lines.data() + lines.size(), false));
    const std::lock_guard<std::mutex> held(shared.lock);
    job.lines = std::move(lines);
    lines = takeSpare(shared.spareLines);
    job.lineCount = lineCount;
    // The reader is done with the job's bytes; pieces left after an error are not read.
    giveBack(shared, shared.spareBytes, job.reading);
    for (Bytes& piece : job.pieces) {
        giveBack(shared, shared.spareBytes, piece);
    }
    job.pieces.clear();
    job.summary = std::move(summary);
    job.error = in.firstFailure();
    job.end = end;
    job.done = true;
    shared.forMain.notify_one();
    tellMainPolling(shared);
}

void scoutStretch(Shared& shared, Scout& scout, ScoutRoom& room, const CaseSolvers& solvers,
                  Writer& out);

// Walks the stretch, which the caller has just taken off shared.scouts, and solves the cases it
// finds there into `lines`, which `out` writes to; called and returning with the lock held.
void walkScout(Shared& shared, std::unique_lock<std::mutex>& held, Scout& scout, ScoutRoom& room,
               const CaseSolvers& solvers, Writer& out, std::string& lines) {
    scout.signals.taken = true;
    held.unlock();
    scoutStretch(shared, scout, room, solvers, out);
    const auto lineCount =
        static_cast<int32_t>(countLineEnds(lines.data(), lines.data() + lines.size(), false));
    held.lock();
    scout.lines = std::move(lines);
    lines = takeSpare(shared.spareLines);
    scout.lineCount = lineCount;
    scout.signals.done = true;
    shared.forMain.notify_one();
}

void work(Shared& shared, const CaseSolvers& solvers) {
    std::string lines;
    Writer out = Writer::toString(lines);
    ScoutRoom room;
    Sleeper me;
    bool started = false;
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> held(shared.lock);
            if (!std::exchange(started, true)) {
                --shared.starting;
            }
            for (;;) {
                // Woken for a job that another worker took first, it sleeps again.
                while (!shared.finished && shared.queue.empty() && shared.tasks == nullptr &&
                       shared.scouts.empty()) {
                    sleepUntilWoken(shared, held, me);
                }
                // An earlier case's tasks come first: its line is written before any later one.
                // Then the stretches ahead, which the reading thread waits for to hand out jobs.
                if (shared.tasks != nullptr) {
                    helpWith(shared, held);
                } else if (!shared.scouts.empty()) {
                    Scout& scout = *shared.scouts.front();
                    shared.scouts.pop_front();
                    walkScout(shared, held, scout, room, solvers, out, lines);
                } else {
                    break;
                }
            }
            if (shared.queue.empty()) {
                return;
            }
            job = shared.queue.front();
            shared.queue.pop_front();
        }
        solveJob(shared, *job, solvers, out, lines);
    }
}

// A job's error, found relative to the job's first byte, placed in the whole input.
InputError placedInInput(InputError error, Position jobStart) {
    if (error.placed) {
        error.where = placedFrom(jobStart, error.where);
    }
    return error;
}

bool inputReady(int fd) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, 0) != 0;
}

// The file offset of the input's first byte, when `in` reads fd and fd is a regular file that
// can be read at any offset; else -1.
std::int64_t fileOffsetOfInput(const Reader& in, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const auto read = static_cast<off_t>(in.offsetOf(in.end()));
    return at < read ? -1 : at - read;
}

std::shared_ptr<PartBound> newPartBound() {
    return std::make_shared<PartBound>(std::numeric_limits<std::uint64_t>::max());
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Lines looked at before guesses are made inside the bytes that they begin.
constexpr int LINES_LOOKED_AT = 4;

// Whether the white space from `p` holds a line end, and the `lines` lines after it (as far as
// `end`) hold firstTokens tokens, then three each. Bytes that end first say yes: the checks of
// what is read from guesses then tell.
bool laidOutALineEach(const char* p, const char* end, int firstTokens, std::int64_t lines) {
    bool lineEnded = false;
    for (; p < end && isSpace(*p); ++p) {
        lineEnded = lineEnded || isLineEnd(*p);
    }
    if (p < end && !lineEnded) {
        return false;
    }
    for (std::int64_t line = 0; line < lines && p < end; ++line) {
        int tokens = 0;
        for (bool inSpace = true; p < end && !isLineEnd(*p); ++p) {
            tokens += inSpace && !isSpace(*p) ? 1 : 0;
            inSpace = isSpace(*p);
        }
        if (p < end && tokens != (line == 0 ? firstTokens : 3)) {
            return false;
        }
        while (p < end && isSpace(*p)) {
            ++p; // the line end, and any blank lines after it
        }
    }
    return true;
}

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

// The bytes of file fd after offset `from` (0 when its size cannot be had).
std::uint64_t bytesAfter(int fd, std::uint64_t from) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) {
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size > from ? size - from : 0;
}

// The stretches of a case's file bytes to count next, from stretch `first` of `counted` stretches
// so far holding `ends` token ends, `left` ends still to come and `inFile` bytes in the file after
// the case's counts: as many bytes as the ends left take at the least (two bytes an end), or as
// they would take as densely as so far, but no more than were counted before, so that the count
// never passes the case's end by more than the case's own size; and no more than `most` stretches,
// so that its first parts go out early.
std::size_t stretchesToCount(std::uint64_t counted, std::uint64_t ends, std::uint64_t left,
                             std::uint64_t stretch, std::uint64_t inFile, std::size_t most) {
    const std::uint64_t countedBytes = counted * stretch;
    std::uint64_t bytes = 2 * left;
    if (ends > 0) {
        const std::uint64_t perEnd = countedBytes / ends + 1;
        bytes = std::max(bytes, left > countedBytes / perEnd ? countedBytes : left * perEnd);
    }
    // A stretch past the file's end is counted too: it finds that end.
    const std::uint64_t beforeEnd = inFile > countedBytes ? inFile - countedBytes : 0;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(bytes, beforeEnd) / stretch + 1, most));
}

enum class Gathered {
    ALL,          // every token asked for
    END,          // the input ended (or failed, or the batch stopped) first
    ENDLESS_TOKEN // a token too long to be a number: no need to read on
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

// The bytes of a case that streams from a regular file are only counted: its worker reads them
// from the file.
void Splitter::copyGathered() {
    if (stream != nullptr && stream->growing) {
        bundle.size += static_cast<std::size_t>(in.pos() - copiedUpTo);
    } else {
        append(bundle, copiedUpTo, in.pos());
    }
    copiedUpTo = in.pos();
}

std::size_t Splitter::gatheredBytes() const {
    return bundle.size + static_cast<std::size_t>(in.pos() - copiedUpTo);
}

void Splitter::stop(std::string why) {
    if (stopped) {
        return;
    }
    stopped = true;
    error = std::move(why);
    const std::lock_guard<std::mutex> held(shared.lock);
    shared.cancelled = true;
    for (Job* untaken : shared.queue) {
        untaken->done = true;
    }
    for (const std::shared_ptr<Job>& job : inFlight) {
        job->pieceOrEnd.notify_one();
    }
    shared.queue.clear();
    wakeEveryWorker(shared);
}

// Flushes at the marks that the lines of the first casesWritten cases have reached. A failed
// write stops the batch there, as it stops the one-thread run at that read, unless that run found
// an error before it.
void Splitter::flushThrough(int32_t casesWritten) {
    while (!stopped && !flushMarks.empty() && flushMarks.front().cases <= casesWritten) {
        const FlushMark mark = std::move(flushMarks.front());
        flushMarks.pop_front();
        out.flush();
        if (!ok(out)) {
            stop(errorBeforeRead(mark));
        }
    }
}

// What the batch reports when the write before the read at `mark` failed: the error of the case
// that the read falls in, when the one-thread run found it before it asked for the bytes read
// there (it then went on to report it), and else none (it stopped at that read). Every job of the
// case up to the one that holds those bytes is solved first, here if no worker has it.
std::string Splitter::errorBeforeRead(const FlushMark& mark) {
    const std::shared_ptr<Job> holder = mark.holder != nullptr ? mark.holder : jobOfGathered(mark);
    if (holder == stream) {
        // Its bytes so far are all it gets.
        copyGathered();
        const std::lock_guard<std::mutex> held(shared.lock);
        if (holder->growing) {
            holder->fileEnd += bundle.size;
            bundle.size = 0;
        } else if (bundle.size > 0) {
            holder->pieces.push_back(std::move(bundle));
            bundle = Bytes();
        }
        holder->closed = true;
        holder->pieceOrEnd.notify_one();
    }
    // The jobs of the case in input order, up to the holder, from where the first starts: the
    // one whose lines are being written may be the first.
    std::vector<std::shared_ptr<Job>> jobs;
    Position start = nextStart;
    if (writing != nullptr &&
        (writing == holder || (writing->part >= 0 && writing->casesBefore == mark.cases))) {
        start = writingStart;
        if (!holder->onItsOwn) {
            jobs.push_back(writing);
        }
    }
    if (holder != writing && !holder->onItsOwn) {
        for (const std::shared_ptr<Job>& job : inFlight) {
            if (job == holder) {
                break;
            }
            jobs.push_back(job);
        }
    }
    if (holder != writing) {
        jobs.push_back(holder);
    }
    const std::uint64_t read = mark.at - holder->inputFrom;
    for (const std::shared_ptr<Job>& job : jobs) {
        settle(job);
        if (job == holder && job->askedAt >= read) {
            return {};
        }
        if (job->error) {
            return errorOf(*job, start);
        }
        start = placedFrom(start, job->end);
    }
    return {};
}

// The case that the bundle is gathering, from its first byte (every case before it is written)
// through what is gathered so far, as a job of its own that holds the read at `mark`.
std::shared_ptr<Job> Splitter::jobOfGathered(const FlushMark& mark) {
    copyGathered();
    auto job = std::make_shared<Job>();
    job->casesBefore = mark.cases;
    job->cases = 1;
    job->inputFrom = bundleFrom();
    job->readsAmong.push_back(mark.at - job->inputFrom);
    Bytes bytes;
    append(bytes, bundle.data.get(), bundle.data.get() + bundle.size);
    if (bytes.size > 0) {
        job->pieces.push_back(std::move(bytes));
    }
    job->closed = true;
    job->onItsOwn = true;
    return job;
}

// Sees that the job is solved: here, when no worker has taken it (it may not even have been
// handed out), and else by waiting for its worker, whose bytes are all there.
void Splitter::settle(const std::shared_ptr<Job>& job) {
    {
        std::unique_lock<std::mutex> held(shared.lock);
        if (job->done) {
            return;
        }
        const auto queued = std::find(shared.queue.begin(), shared.queue.end(), job.get());
        if (queued != shared.queue.end()) {
            shared.queue.erase(queued);
        } else if (std::find(inFlight.begin(), inFlight.end(), job) != inFlight.end()) {
            shared.forMain.wait(held, [&job] { return job->done; });
            return;
        }
    }
    std::string lines;
    Writer none = Writer::toString(lines);
    solveJob(shared, *job, mine, none, lines);
}

// The input offset of the bundle's first byte: it holds (or counts) the input's bytes up to
// copiedUpTo.
std::uint64_t Splitter::bundleFrom() const {
    return in.offsetOf(copiedUpTo) - bundle.size;
}

// The bytes gathered of a case from which on it streams. Copied, a large case's bytes would
// fill fresh buffers of the reading thread's, whose pages it would fault in first, where the
// bundles of small cases reuse the same few buffers; so from a regular file, whose streams are
// read by their workers, a case streams as soon as it outgrows a bundle.
std::size_t Splitter::spillBytes() const {
    return fileBase >= 0 ? limits.bundleBytes : limits.chunkBytes;
}

// A stream from a regular file reads from the file what has been gathered of its case so far,
// which is none yet.
void Splitter::streamFromFile(Job& job) const {
    if (fileBase >= 0) {
        job.fromFile = true;
        job.growing = true;
        job.fileAt = static_cast<std::uint64_t>(fileBase) + job.inputFrom;
        job.fileEnd = job.fileAt;
    }
}

// The batch's error from a job that has one, which starts at `start`.
std::string Splitter::errorOf(const Job& job, Position start) const {
    // A job that read up to where the input failed has that failure as its error.
    const std::string cut = job.readFailure.empty() ? in.error() : job.readFailure;
    return job.reachedCut ? cut : describe(placedInInput(*job.error, start));
}

// The lines of the cases after casesBefore, flushed at the same lines as on one thread: the
// lines up to each mark that falls among them, then a flush, as many at once as the buffer
// takes.
void Splitter::writeLines(std::string_view lines, int32_t count, int32_t casesBefore) {
    int32_t written = casesBefore;
    flushThrough(written);
    while (!stopped && !flushMarks.empty() && flushMarks.front().cases < written + count) {
        const int32_t run = flushMarks.front().cases - written;
        const std::size_t length = bytesOfLines(lines, run);
        writeLinesAtOnce(lines.substr(0, length));
        lines.remove_prefix(length);
        count -= run;
        written += run;
        flushThrough(written);
    }
    writeLinesAtOnce(lines);
    flushThrough(written + count);
}

// Lines among which no flush mark falls, copied as many at once as writeLine would copy one at
// a time: it flushes first for a line that finds less than LONGEST_LINE bytes free, so a run
// goes in up to the first line that starts closer than that to the buffer's end.
void Splitter::writeLinesAtOnce(std::string_view lines) {
    while (!lines.empty() && !stopped) {
        const std::size_t free = out.freeRoom();
        if (free < Writer::LONGEST_LINE) {
            out.room(Writer::LONGEST_LINE); // flushes
            if (!ok(out)) {
                stop({});
            }
            continue;
        }
        const std::size_t lastEnd = lines.find('\n', free - Writer::LONGEST_LINE);
        const std::size_t take = lastEnd == std::string_view::npos ? lines.size() : lastEnd + 1;
        char* room = out.room(take);
        std::copy(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(take), room);
        out.commit(room + take);
        lines.remove_prefix(take);
    }
}

// Writes the lines of the jobs done at the front, in order; the first error stops the batch.
void Splitter::writeDone() {
    std::shared_ptr<Job> written;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            if (written != nullptr) {
                giveBack(shared, shared.spareLines, written->lines);
                written = nullptr;
            }
            if (inFlight.empty() || !inFlight.front()->done) {
                return;
            }
            job = std::move(inFlight.front());
            inFlight.pop_front();
        }
        if (stopped) {
            continue;
        }
        const Position start = nextStart;
        nextStart = placedFrom(start, job->end);
        writing = job;
        writingStart = start;
        writeLines(job->lines, job->lineCount, job->casesBefore);
        if (!stopped && job->part >= 0 && !job->error) {
            // Folded as each part is written, rather than all once the case's last part is: the
            // thread that writes mostly waits for the parts, and a case of 333 parts took it
            // 0.84 ms to combine at its end.
            mine.foldPart(job->header, job->part == 0, job->summary);
            job->summary = {};
            if (job->lastPart) {
                std::string line;
                Writer folded = Writer::toString(line);
                mine.writeFolded(folded, job->header);
                folded.flush();
                writeLines(line, 1, job->casesBefore); // writeFolded writes one line
            }
        }
        if (!stopped && job->error) {
            stop(errorOf(*job, start));
        }
        writing = nullptr;
        written = std::move(job);
    }
}

void Splitter::waitUntil(const std::function<bool()>& ready) {
    for (;;) {
        writeDone();
        std::unique_lock<std::mutex> held(shared.lock);
        if (ready() || (stopped && inFlight.empty())) {
            return;
        }
        shared.forMain.wait(held, [&] {
            return ready() || (!inFlight.empty() && inFlight.front()->done) ||
                   (stopped && inFlight.empty());
        });
    }
}

void Splitter::push(std::shared_ptr<Job> job, WhenIdle whenIdle) {
    waitUntil([this] { return inFlight.size() < mostInFlight; });
    if (stopped) {
        return;
    }
    // A batch whose cases all fit in one job of whole cases needs no worker: one would start
    // cold, with a thread, a heap and a solver of its own to set up, while the reading thread
    // only waited for it, so the reading thread solves it. So it does the job of whole cases
    // that input running dry sends out while no other job is in flight: it would only wait for
    // the job's worker, which takes 30 to 45 us to wake here and to hand the lines back. A
    // driver that sends one small case at a time and waits for its line waited 0.15 to 0.19 ms
    // for each of D3's at --jobs 0, against 0.06 to 0.08 ms on one thread. Input that comes
    // meanwhile waits for the job, which is at most a bundle of cases; with a job in flight,
    // the reading thread reads on instead (waitForAnswersOrInput). Only once a worker has
    // started, so that a batch whose first worker the system refuses still stops before any
    // line, however its pipe runs dry.
    const bool wholeBatch = job->casesBefore + job->cases == testCount && shared.workers == 0;
    const bool aloneHere =
        whenIdle == WhenIdle::SolveHere && inFlight.empty() && shared.workers > 0;
    if (job->closed && job->part < 0 && (wholeBatch || aloneHere)) {
        inFlight.push_back(job);
        std::string lines;
        Writer jobOut = Writer::toString(lines);
        solveJob(shared, *job, mine, jobOut, lines);
        return;
    }
    std::size_t more = 0; // workers to start
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        shared.queue.push_back(job.get());
        // A job of whole cases that a worker already awake will take once it is done with its
        // own wakes no one: waking a sleeping worker costs more than most jobs wait. A stream is
        // taken at once, since the main thread soon waits for it to take pieces.
        const std::size_t awake = shared.workers - shared.asleep;
        if (!job->closed || job->part >= 0 || shared.queue.size() > awake) {
            wakeOneWorker(shared);
        }
        // The pool grows while jobs find no worker asleep: a batch that the reading thread
        // feeds slower than a few workers solve starts only those. A stream starts every
        // worker, since a large case's parts, or the cases after it, keep them busy; but not
        // the batch's last case as a whole, after which no job comes: they would only have cost
        // their start. Nor, for a case streamed whole, more workers than the cases left could
        // keep busy besides those asleep: each start holds up the reading thread, which this
        // case's worker waits on, and the tasks a case hands out find few helpers here (run).
        const bool helped = !job->closed && (job->part >= 0 || job->casesBefore + 1 < testCount);
        const std::size_t left = shared.mostWorkers - shared.workers;
        std::size_t wanted = shared.queue.size() > shared.asleep ? 1 : 0;
        if (helped) {
            const auto casesLeft = static_cast<std::size_t>(testCount - job->casesBefore);
            wanted = job->part >= 0 ? left : casesLeft - std::min(casesLeft, shared.asleep);
        }
        more = std::min(left, wanted);
        shared.workers += more;
    }
    inFlight.push_back(std::move(job));
    startWorkers(more);
}

// Starts `more` workers, already counted in the pool. When the system refuses a thread (at a
// limit on threads or on address space) the batch goes on with the workers it has, and the
// pool grows no more; with none, it stops there, before any line is written.
// For walks, each start is made only while the walks and jobs not yet taken outnumber the
// workers that will take them, those asleep and those starting; the rest leave the pool's count.
// A start takes this thread 0.1 to 1 ms here, and workers done with a walk take the next one
// meanwhile, so the last starts of a round often came after every walk was taken.
void Splitter::startWorkers(std::size_t more, Starts starts) {
    for (; more > 0; --more) {
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            if (starts == Starts::WhileWalksWait &&
                shared.scouts.size() + shared.queue.size() <= shared.asleep + shared.starting) {
                shared.workers -= more;
                return;
            }
            ++shared.starting;
        }
        const std::string refused = addWorker();
        if (refused.empty()) {
            continue;
        }
        std::size_t workers = 0;
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            --shared.starting;
            shared.workers -= more;
            shared.mostWorkers = shared.workers;
            workers = shared.workers;
        }
        if (workers == 0) {
            stop("cannot start a worker thread: " + refused);
        }
        return;
    }
}

Bytes Splitter::spareBytes() {
    const std::lock_guard<std::mutex> held(shared.lock);
    return takeSpare(shared.spareBytes);
}

// Sends the bytes gathered so far to the streaming job as a piece; they stay in the bundle while
// it waits for room. A worker that has finished its stream early (at an error) takes no more
// pieces: they are dropped, and the error stops the gathering soon.
void Splitter::sendGathered() {
    copyGathered();
    if (bundle.size == 0) {
        return; // an empty piece would read as the end of the job's bytes
    }
    const std::shared_ptr<Job> job = stream;
    if (job->growing) {
        const std::lock_guard<std::mutex> held(shared.lock);
        job->fileEnd += bundle.size;
        bundle.size = 0;
        job->pieceOrEnd.notify_one();
        return;
    }
    waitUntil([&job, this] { return job->done || job->pieces.size() < limits.chunksAhead; });
    const std::lock_guard<std::mutex> held(shared.lock);
    if (!job->done && bundle.size > 0) {
        job->pieces.push_back(std::move(bundle));
        job->pieceOrEnd.notify_one();
    } else {
        giveBack(shared, shared.spareBytes, bundle);
    }
    bundle = takeSpare(shared.spareBytes);
}

// Hands out the whole cases of the bundle; the bytes of a case still being gathered stay.
void Splitter::dispatchBundle(bool cutByReadFailure, WhenIdle whenIdle) {
    if (bundleCases == 0) {
        return;
    }
    copyGathered();
    auto job = std::make_shared<Job>();
    job->casesBefore = bundleCasesBefore;
    job->cases = bundleCases;
    job->inputFrom = bundleFrom();
    giveMarksTo(job, job->inputFrom + caseOffset);
    Bytes gathering = spareBytes();
    reserve(gathering, limits.bundleBytes + limits.bundleBytes / 2);
    append(gathering, bundle.data.get() + caseOffset, bundle.data.get() + bundle.size);
    bundle.size = caseOffset;
    job->pieces.push_back(std::move(bundle));
    bundle = std::move(gathering);
    job->closed = true;
    job->cutByReadFailure = cutByReadFailure;
    caseOffset = 0;
    bundleCases = 0;
    push(std::move(job), whenIdle);
}

// The case being gathered has outgrown a bundle: from here on it streams to a worker of its own.
void Splitter::spill() {
    if (stream == nullptr) {
        dispatchBundle(false);
        auto job = std::make_shared<Job>();
        job->casesBefore = caseNumber - 1;
        job->cases = 1;
        job->inputFrom = bundleFrom();
        giveMarksTo(job, std::numeric_limits<std::uint64_t>::max());
        streamFromFile(*job);
        stream = job;
        push(std::move(job));
        if (stopped) {
            stream = nullptr;
            return;
        }
    }
    sendGathered();
}

void Splitter::finishCase(bool cutByReadFailure) {
    if (stream != nullptr) {
        sendGathered();
        const std::lock_guard<std::mutex> held(shared.lock);
        stream->closed = true;
        stream->cutByReadFailure = cutByReadFailure;
        stream->pieceOrEnd.notify_one();
        stream = nullptr;
        return;
    }
    if (bundleCases == 0) {
        bundleCasesBefore = caseNumber - 1;
    }
    ++bundleCases;
    caseOffset = gatheredBytes();
    if (caseOffset >= limits.bundleBytes || cutByReadFailure) {
        dispatchBundle(cutByReadFailure);
    }
}

// A large case of a program that solves parts: its edges go out in parts of partEdges edges,
// each streamed to a worker as it is gathered, the first with the case's header.
Gathered Splitter::gatherInParts(CaseHeader header) {
    std::int64_t left = header.m;
    const std::shared_ptr<PartBound> bound = newPartBound();
    for (int part = 0; left > 0 && !stopped; ++part) {
        const std::int64_t edges = std::min(left, limits.partEdges);
        left -= edges;
        openPart(part, header, edges, left == 0, bound);
        const Gathered gathered = gather(3 * static_cast<std::size_t>(edges));
        if (gathered != Gathered::ALL) {
            return gathered;
        }
        if (left > 0) {
            closePart();
        }
    }
    return stopped ? Gathered::END : Gathered::ALL;
}

void Splitter::startEveryWorker() {
    std::size_t more = 0;
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        more = shared.mostWorkers - shared.workers;
        shared.workers += more;
    }
    startWorkers(more);
}

// A large case of a program that solves parts, when the input is a regular file: the token
// ends of its bytes are counted on every thread, a window of stretches of chunkBytes at a time,
// and its parts go out as the counts come: a part ends at the end of the first edge that ends in
// a stretch after it has partEdges edges, and its worker reads its bytes from the file itself,
// so that the reading thread neither reads nor copies them. Once the first window has cut a
// part or more, the rest of the case goes out as parts read from guesses (guessParts), which
// read each byte once instead of twice, and is counted on from where the guesses stop holding.
// The reading thread then moves on to the case's end. False when the file ends (or fails)
// before the case does: its last part then reads on to there, and gives the error that one
// thread would.
bool Splitter::splitFromFile(CaseHeader header, std::uint64_t caseStart) {
    dispatchBundle(false);
    startEveryWorker();
    bundle.size = 0; // the case's bytes so far: its first part reads them from the file
    const auto base = static_cast<std::uint64_t>(fileBase);
    const std::uint64_t from = base + in.offsetOf(in.pos());
    FileParts cutting{header,
                      3 * static_cast<std::uint64_t>(header.m),
                      from,
                      base + caseStart,
                      base + in.offsetOf(in.end()),
                      base + caseStart};
    // Parts are read from guesses when the case's first edges lie a line each (guessParts looks
    // again where the guesses would begin), and while those dropped so far have cost no more
    // than the bytes before the case. Refused here, the first window is not cut short, so its
    // stretches are not counted twice.
    const bool guessing =
        guessedInVain <= from - base &&
        laidOutALineEach(in.pos(), std::min(in.end(), in.pos() + MASK_BLOCKS * END_BLOCK), 3,
                         LINES_LOOKED_AT);
    Counted counted = countParts(cutting, guessing);
    if (counted == Counted::MORE) {
        counted = guessParts(cutting);
        if (counted == Counted::MORE) {
            // On from the last part's cut, white space right after a token.
            cutting.from = cutting.start + 1;
            cutting.endsCounted = cutting.tokensBefore;
            counted = countParts(cutting, false);
        }
    }
    if (counted == Counted::WHOLE) {
        in.skipTo(cutting.end - base);
        // A case that ends where a block or the file does ends in a token that the one-thread
        // run reads past, inside the case.
        if (in.pos() == in.end()) {
            in.refill();
        }
        copiedUpTo = in.pos();
        return true;
    }
    cutAt(cutting, cutting.tokens, std::numeric_limits<std::uint64_t>::max(), true);
    return false;
}

// Counts the case's stretches from cutting.from on, window after window, and cuts its parts as
// they are counted: until the case ends (WHOLE), or the file ends or the batch stops first
// (FILE_ENDS), or, with untilAPart, the first window that cuts a part is done (MORE), whose first
// window holds a stretch a thread.
Counted Splitter::countParts(FileParts& cutting, bool untilAPart) {
    const std::uint64_t stretch = limits.chunkBytes;
    const std::uint64_t inFile = bytesAfter(shared.fileFd, cutting.from);
    const std::size_t threads = shared.mostWorkers + 1;
    std::vector<StretchEnds> window;
    const std::uint64_t endsBefore = cutting.endsCounted;
    for (std::size_t first = 0; !stopped; first += window.size()) {
        const std::size_t most = (untilAPart && first == 0 ? 1 : MOST_STRETCHES_A_THREAD) * threads;
        window.resize(stretchesToCount(first, cutting.endsCounted - endsBefore,
                                       cutting.tokens - cutting.endsCounted, stretch, inFile,
                                       most));
        forEachShared(shared, window.size(), [&](std::size_t i) {
            const std::uint64_t k = first + i;
            window[i] = findEnds(shared.fileFd, cutting.from + k * stretch, stretch, k == 0, 0);
        });
        const Counted counted = cutCounted(cutting, window, first);
        // The first flush mark inside the case is the counted parts' to hold.
        if (counted != Counted::MORE ||
            (untilAPart && cutting.next > 0 && cutting.start >= cutting.blockEnd)) {
            return counted;
        }
    }
    return Counted::FILE_ENDS;
}

// Parts of a large case read from guesses at where they start, from cutting.start on, so that
// each of its bytes is read once, by the part's worker, where counting them first read them
// twice. Part k is posted for the bytes GUESSED_CHUNKS chunks long from cutting.start + k times
// that on; its worker cuts it right after the last token before the first line end it finds
// there (cutNear), counts its tokens and solves a third of them as its edges, as if the cut
// began an edge. The reading thread takes the parts in order, each only while it starts at the
// cut where the part before it ends, has no more edges than the case has left, and found no
// error: in a case laid out a line an edge (or whole edges a line) every cut then begins an
// edge. A part that fails that stops the guesses, and the case is counted on from the last part
// taken (MORE); the parts posted after it are dropped, their work thrown away. The part that
// takes the case's last edge ends the case (WHOLE).
Counted Splitter::guessParts(FileParts& cutting) {
    // Only where the edges lie a line each from the last cut on: in a case laid out otherwise
    // (an edge over two lines, say) the first guessed part fails, and finding that out took
    // 0.3 to 2 ms a case, a batch of eight such cases 1.8x as long at --jobs 0.
    std::array<char, MASK_BLOCKS * END_BLOCK> peek{};
    const ReadResult peeked = readAt(shared.fileFd, peek.data(), peek.size(), cutting.start);
    if (peeked.errorNumber != 0 ||
        !laidOutALineEach(peek.data(), peek.data() + peeked.bytes, 3, LINES_LOOKED_AT)) {
        return Counted::MORE;
    }
    const auto base = static_cast<std::uint64_t>(fileBase);
    const std::uint64_t range = GUESSED_CHUNKS * limits.chunkBytes;
    const std::uint64_t guessFrom = cutting.start;
    const std::uint64_t fileEnd = guessFrom + bytesAfter(shared.fileFd, guessFrom);
    // Eight a worker: parts done wait to be taken in order, so one that is slow to finish holds
    // back the posting of more. Parts that no worker has taken hold no bytes. With two a worker
    // the workers of S1 were idle 18% of the time (a trace), with eight 1%; four a worker ran
    // S1 1.03x slower than eight.
    const std::size_t ahead = 8 * shared.mostWorkers + 1;
    std::deque<std::shared_ptr<Job>> posted;
    std::uint64_t nextAt = guessFrom;
    Counted counted = Counted::MORE;
    while (!stopped) {
        // Posted no further than a range past where the case would end if the rest of it were
        // as dense as what is taken so far, so that a case laid out evenly wastes no more than
        // one range, and the parts of any case waste no more than those in flight.
        const std::uint64_t edgesLeft = (cutting.tokens - cutting.tokensBefore) / 3;
        const std::uint64_t perEdge =
            (cutting.start - cutting.caseAt) / (cutting.tokensBefore / 3) + 1;
        const std::uint64_t reach = edgesLeft > (fileEnd - cutting.start) / perEdge
                                        ? fileEnd
                                        : cutting.start + edgesLeft * perEdge;
        const std::uint64_t postTo = std::min(fileEnd, reach + range);
        if (posted.size() < ahead && nextAt < postTo) {
            const std::uint64_t wanted = std::min<std::uint64_t>(
                ahead - posted.size(), (postTo - nextAt + range - 1) / range);
            postGuessed(posted, cutting, nextAt, static_cast<std::size_t>(wanted),
                        nextAt == guessFrom);
            nextAt += wanted * range;
        }
        if (posted.empty()) {
            break;
        }
        Job& part = *posted.front();
        waitForGuessed(part);
        if (stopped) {
            break; // the part may not be done
        }
        const std::uint64_t edges = part.tokens / 3;
        if (!part.cutsFound || part.error || part.cutFrom != cutting.start || edges > edgesLeft) {
            break;
        }
        part.inputFrom = part.cutFrom - base;
        part.lastPart = edges == edgesLeft;
        lowerBound(*cutting.bound, part.boundFound);
        cutting.start = part.cutTo;
        cutting.tokensBefore += part.tokens;
        ++cutting.next;
        pushSolved(std::move(posted.front()));
        posted.pop_front();
        if (edges == edgesLeft) {
            cutting.end = cutting.start;
            counted = Counted::WHOLE;
            break;
        }
    }
    dropGuessed(posted);
    return counted;
}

// Posts `count` parts read from guesses, for the ranges one after another from file offset `at`,
// after the parts posted before them; the first starts at `at` itself when exactStart. They go
// out at once, waking as many sleeping workers as there are parts with one call when that is
// all of them: each wake here costs the reading thread tens of microseconds, and parts posted
// one at a time, each waking a worker, held up the parts behind them.
void Splitter::postGuessed(std::deque<std::shared_ptr<Job>>& posted, const FileParts& cutting,
                           std::uint64_t at, std::size_t count, bool exactStart) {
    const std::uint64_t range = GUESSED_CHUNKS * limits.chunkBytes;
    const std::size_t first = posted.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto job = std::make_shared<Job>();
        job->casesBefore = caseNumber - 1;
        job->part = cutting.next + static_cast<int>(posted.size());
        job->header = cutting.header;
        job->bound = cutting.bound;
        job->guessed = true;
        job->exactStart = exactStart && i == 0;
        job->fileAt = at + i * range;
        job->guessEnd = job->fileAt + range;
        job->closed = true;
        posted.push_back(std::move(job));
    }
    const std::lock_guard<std::mutex> held(shared.lock);
    for (std::size_t i = first; i < posted.size(); ++i) {
        shared.queue.push_back(posted[i].get());
    }
    for (std::size_t i = 0; i < count; ++i) {
        wakeOneWorker(shared);
    }
}

// Until the part is done, writing the lines done meanwhile: the reading thread solves the first
// posted part that no worker has taken yet meanwhile, that one or a later one. Every part read
// from a guess in the queue is one of this case's posted ones (those dropped leave it), and
// they are queued in order, so the first one in the queue is that part.
void Splitter::waitForGuessed(const Job& part) {
    for (;;) {
        writeDone();
        Job* untaken = nullptr;
        {
            std::unique_lock<std::mutex> held(shared.lock);
            if (part.done || stopped) {
                return;
            }
            const auto queued = std::find_if(shared.queue.begin(), shared.queue.end(),
                                             [](const Job* job) { return job->guessed; });
            if (queued != shared.queue.end()) {
                untaken = *queued;
                shared.queue.erase(queued);
            }
            if (untaken == nullptr) {
                shared.forMain.wait(held, [&] {
                    return part.done || (!inFlight.empty() && inFlight.front()->done);
                });
                continue;
            }
        }
        std::string lines; // a part writes none
        Writer none = Writer::toString(lines);
        solveJob(shared, *untaken, mine, none, lines);
    }
}

// Drops the parts posted and not taken: those no worker has taken are never read, and those
// being solved are told so, and stop before they parse if they can. Their work counts as in
// vain: once the bytes of such parts outgrow the input before the case, no more cases are read
// from guesses, so that no batch makes them cost more than its size warrants. The reading
// thread goes on meanwhile; it takes them back as they finish (reapGuessed).
void Splitter::dropGuessed(std::deque<std::shared_ptr<Job>>& posted) {
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        for (std::shared_ptr<Job>& job : posted) {
            const auto queued = std::find(shared.queue.begin(), shared.queue.end(), job.get());
            if (queued != shared.queue.end()) {
                shared.queue.erase(queued);
                continue;
            }
            job->dropped.store(true, std::memory_order_relaxed);
            guessedInVain += job->guessEnd - job->fileAt;
            droppedParts.push_back(std::move(job));
        }
    }
    posted.clear();
    reapGuessed(false);
}

// Lets go of the dropped parts that are done, or with `all` of every one once it is.
void Splitter::reapGuessed(bool all) {
    std::unique_lock<std::mutex> held(shared.lock);
    if (all) {
        for (const std::shared_ptr<Job>& job : droppedParts) {
            shared.forMain.wait(held, [&job] { return job->done; });
        }
    }
    std::erase_if(droppedParts, [](const std::shared_ptr<Job>& job) { return job->done; });
}

// Cuts the parts that end in the window of counted stretches that starts with stretch `first`,
// and the last part when the case ends there.
Counted Splitter::cutCounted(FileParts& cutting, const std::vector<StretchEnds>& window,
                             std::size_t first) {
    const std::uint64_t stretch = limits.chunkBytes;
    for (std::size_t i = 0; i < window.size() && !stopped; ++i) {
        const StretchEnds& counted = window[i];
        const std::uint64_t before = cutting.endsCounted;
        const std::uint64_t ahead = 3 - before % 3; // the ends to the next edge's end
        const std::uint64_t cut = before + ahead;
        if (first + i > 0 && counted.ends >= ahead && cut < cutting.tokens &&
            (cut - cutting.tokensBefore) / 3 >= static_cast<std::uint64_t>(limits.partEdges)) {
            cutAt(cutting, cut, counted.first[ahead - 1], false);
        }
        if (before + counted.ends >= cutting.tokens) {
            const StretchEnds end = findEnds(shared.fileFd, cutting.from + (first + i) * stretch,
                                             stretch, first + i == 0, cutting.tokens - before);
            if (before + end.ends < cutting.tokens) {
                return Counted::FILE_ENDS; // the file has changed since it was counted
            }
            cutting.end = end.wantedAt;
            cutAt(cutting, cutting.tokens, end.wantedAt, true);
            return Counted::WHOLE;
        }
        cutting.endsCounted += counted.ends;
        if (counted.bytes < stretch || counted.errorNumber != 0) {
            return Counted::FILE_ENDS;
        }
    }
    return stopped ? Counted::FILE_ENDS : Counted::MORE;
}

// The next part of a case read from the file: from where the last ended to `at`, the end of the
// case's token `tokens`, or to the file's end (at the largest offset) when the file ends first.
void Splitter::cutAt(FileParts& cutting, std::uint64_t tokens, std::uint64_t at, bool last) {
    if (stopped) {
        return;
    }
    auto job = std::make_shared<Job>();
    job->casesBefore = caseNumber - 1;
    job->part = cutting.next++;
    job->lastPart = last;
    job->header = cutting.header;
    job->edges = static_cast<std::int64_t>((tokens - cutting.tokensBefore) / 3);
    job->bound = cutting.bound;
    job->fromFile = true;
    job->fileAt = cutting.start;
    job->fileEnd = at;
    job->closed = true;
    const auto base = static_cast<std::uint64_t>(fileBase);
    job->inputFrom = cutting.start - base;
    cutting.start = at;
    cutting.tokensBefore = tokens;
    // The one-thread run reads the next block inside the case, when it gets to the part that
    // reaches into that block.
    if (at >= cutting.blockEnd) {
        markRead(cutting.blockEnd - base);
    }
    giveMarksTo(job, at - base);
    // The reading thread has nothing to read while the parts are solved, so rather than wait
    // for room among the jobs in flight it solves a part itself.
    while (!stopped && inFlight.size() >= mostInFlight && solveQueuedFilePart()) {
        writeDone();
    }
    push(std::move(job));
}

// Solves the first job that no worker has taken yet and that reads its own bytes, all of them
// known: one whose bytes the reading thread still gathers cannot be solved here. False when
// there is none.
bool Splitter::solveQueuedFilePart() {
    Job* job = nullptr;
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        const auto found =
            std::find_if(shared.queue.begin(), shared.queue.end(),
                         [](const Job* queued) { return queued->fromFile && queued->closed; });
        if (found == shared.queue.end()) {
            return false;
        }
        job = *found;
        shared.queue.erase(found);
    }
    std::string lines; // a part writes none
    Writer none = Writer::toString(lines);
    solveJob(shared, *job, mine, none, lines);
    return true;
}

void Splitter::openPart(int part, CaseHeader header, std::int64_t edges, bool last,
                        const std::shared_ptr<PartBound>& bound) {
    if (part == 0) {
        dispatchBundle(false);
    }
    auto job = std::make_shared<Job>();
    job->casesBefore = caseNumber - 1;
    job->part = part;
    job->lastPart = last;
    job->header = header;
    job->edges = edges;
    job->bound = bound;
    job->inputFrom = bundleFrom();
    giveMarksTo(job, std::numeric_limits<std::uint64_t>::max());
    streamFromFile(*job);
    stream = job;
    push(std::move(job));
    if (stopped) {
        stream = nullptr;
    }
}

void Splitter::closePart() {
    if (stream == nullptr) {
        return;
    }
    copyGathered();
    if (bundle.size > 0) {
        sendGathered();
    }
    const std::lock_guard<std::mutex> held(shared.lock);
    stream->closed = true;
    stream->pieceOrEnd.notify_one();
    stream = nullptr;
}

// Marks the flush before a read at input offset `at`, which falls among the bytes of the case
// being gathered: the one-thread run reads there while reading that case.
void Splitter::markRead(std::uint64_t at) {
    if (lastMarked == caseNumber - 1) {
        return;
    }
    lastMarked = caseNumber - 1;
    flushMarks.push_back({caseNumber - 1, at, stream});
    if (stream != nullptr) {
        const std::lock_guard<std::mutex> held(shared.lock);
        stream->readsAmong.push_back(at - stream->inputFrom);
    }
}

// The marks of reads that fall among a new job's bytes, up to input offset `end`, which no job
// held so far: they are the last ones, of cases still being gathered when they were read.
void Splitter::giveMarksTo(const std::shared_ptr<Job>& job, std::uint64_t end) {
    std::vector<std::uint64_t> among;
    for (auto mark = flushMarks.rbegin(); mark != flushMarks.rend() && mark->holder == nullptr;
         ++mark) {
        if (mark->at > job->inputFrom && mark->at <= end) {
            mark->holder = job;
            among.push_back(mark->at - job->inputFrom);
        }
    }
    job->readsAmong.insert(job->readsAmong.end(), among.rbegin(), among.rend());
}

// Runs before every read of the input. When nothing is waiting to be read, the read would block:
// every case gathered whole is handed out, and answered and written before the read may block,
// so a driver that sends a case and waits for its line gets it.
bool Splitter::beforeRead() {
    ++reads;
    markRead(in.offsetOf(in.end()));
    // A regular file always has its next bytes ready (or its end): no need to ask.
    if (!stopped && fileBase < 0 && !inputReady(inputFd)) {
        writeDone(); // so that the jobs done are no longer in flight
        dispatchBundle(false, WhenIdle::SolveHere);
        waitForAnswersOrInput();
    }
    writeDone();
    return !stopped;
}

// Until every case gathered whole is answered and written, or input comes, whichever is first:
// the read then takes that input without blocking, and the cases still being solved are written
// later, each where the one-thread run would have written it. A pipe that its writer fills more
// slowly than it is read runs dry many times a batch, and waiting for the workers each time
// would leave them idle meanwhile.
void Splitter::waitForAnswersOrInput() {
    // The case still streaming answers nothing yet, and when it goes out in parts (the one
    // streaming is then its latest), nor do its earlier parts.
    const Job* open = stream.get();
    const int32_t gathered = open != nullptr && open->part >= 0 ? open->casesBefore : -1;
    const auto answered = [this, open, gathered] {
        return std::all_of(inFlight.begin(), inFlight.end(), [open, gathered](const auto& job) {
            return job->done || job.get() == open ||
                   (job->part >= 0 && job->casesBefore == gathered);
        });
    };
    if (shared.jobDoneFd < 0) {
        waitUntil(answered);
        return;
    }
    for (;;) {
        writeDone();
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            if (stopped || answered()) {
                return;
            }
            shared.mainPolling = true;
        }
        std::array<pollfd, 2> watch{{{inputFd, POLLIN, 0}, {shared.jobDoneFd, POLLIN, 0}}};
        int ready = 0;
        while ((ready = ::poll(watch.data(), watch.size(), -1)) < 0 && errno == EINTR) {
        }
        {
            const std::lock_guard<std::mutex> held(shared.lock);
            shared.mainPolling = false;
        }
        if (watch[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(shared.jobDoneFd, &count, sizeof count);
        }
        // Input, its end or its failure, which the read reports; or a poll that failed.
        if (ready < 0 || watch[0].revents != 0) {
            return;
        }
    }
}

// Keeps count of the token that a window of `width` bytes (white space where `space` has its
// bits) ends in: how long it is so far, 0 when the window ends in white space.
void Splitter::passWindow(std::uint64_t space, std::ptrdiff_t width) {
    const auto bytes = static_cast<std::size_t>(width);
    tokenBytes = space == 0 ? (inToken ? tokenBytes : 0) + bytes
                            : static_cast<std::size_t>(std::countl_zero(space)) - (64 - bytes);
    inToken = tokenBytes > 0;
}

// Copies input into `bundle` up to the end of the next `tokens` tokens (with the white space
// before them, not the white space after the last). Only ends of tokens are counted, found by
// white-space bitmasks a window at a time; a token that grows past any number's length stops the
// gathering, since its error is then certain and shown by its first bytes. With `text`, the tokens'
// own bytes are also kept there, each followed by a blank, a byte at a time: that is for the two of
// a header.
Gathered Splitter::gather(std::size_t tokens, std::string* text) {
    for (;;) {
        const char* p = in.pos();
        const char* end = in.end();
        // Whole blocks while more tokens are left to end than a block can hold: their ends are
        // only counted.
        if (text == nullptr && tokens > END_BLOCK / 2) {
            EndCount count{p, tokens, inToken ? tokenBytes : 0};
            countEndsInBlocks(count, end, MAX_NUMBER_LENGTH);
            p = count.at;
            tokens = count.tokens;
            tokenBytes = count.tokenBytes;
            inToken = tokenBytes > 0;
        }
        while (tokens > 0 && p < end && !(inToken && tokenBytes > MAX_NUMBER_LENGTH)) {
            if (text == nullptr && end - p >= WINDOW_READ) {
                const std::uint32_t space = classify(p).space;
                // A token ends at a white-space byte whose byte before is not white space.
                const std::uint32_t spaceBefore = (space << 1) | std::uint32_t{!inToken};
                std::uint32_t ends = space & ~spaceBefore;
                // Far from the last token a window's ends are counted at once, without a loop
                // whose length (and mispredicted exit) depends on them.
                const std::uint32_t count = bitCountSwar(ends);
                if (tokens > count) {
                    tokens -= count;
                    ends = 0;
                }
                while (ends != 0 && tokens > 1) {
                    ends &= ends - 1;
                    --tokens;
                }
                if (ends != 0) {
                    p += std::countr_zero(ends);
                    tokens = 0;
                    inToken = false;
                    break;
                }
                p += WINDOW_BYTES;
                passWindow(space, WINDOW_BYTES);
                continue;
            }
            const bool space = isSpace(*p);
            if (space && inToken) {
                --tokens;
                if (text != nullptr) {
                    *text += ' ';
                }
            } else if (!space) {
                tokenBytes = inToken ? tokenBytes + 1 : 1;
                if (text != nullptr) {
                    *text += *p;
                }
            }
            inToken = !space;
            if (tokens == 0) {
                break;
            }
            ++p;
        }
        in.advanceTo(p);
        if (tokens == 0) {
            return Gathered::ALL;
        }
        if (inToken && tokenBytes > MAX_NUMBER_LENGTH) {
            return Gathered::ENDLESS_TOKEN;
        }
        if (gatheredBytes() - caseOffset >= spillBytes()) {
            spill();
        }
        copyGathered(); // the block is about to be replaced
        const bool refilled = !stopped && in.refill();
        copiedUpTo = in.pos();
        if (!refilled) {
            // The end of input ends a token as white space does.
            const bool lastTokenEnds = !stopped && ok(in) && inToken && tokens == 1;
            inToken = false;
            return lastTokenEnds ? Gathered::ALL : Gathered::END;
        }
    }
}

// The case's counts when its first two tokens (`bytes`: each followed by a blank, the last
// perhaps not) are valid ones, as the reader's own grammar has it; the worker reports any error.
std::optional<CaseHeader> headerOf(std::string_view bytes) {
    Reader header = Reader::fromMemory(bytes);
    const CaseHeader counts = readCaseHeader(header);
    return ok(header) ? std::optional(counts) : std::nullopt;
}

// The value of the token that ends at `end` when it is 1 to 10 plain digits, else -1. The token
// starts after white space, or at `from`, which white space comes before.
std::int64_t plainCount(const char* from, const char* end) {
    std::int64_t value = 0;
    std::int64_t scale = 1;
    const char* p = end;
    for (int digits = 0; p > from && !isSpace(p[-1]); ++digits, --p, scale *= 10) {
        if (digits == 10 || !isDigit(p[-1])) {
            return -1;
        }
        value += (p[-1] - '0') * scale;
    }
    return p == end ? -1 : value;
}

// A walk over the token ends of endMasks: the ends not yet passed of the block it is in.
struct EndWalk {
    const std::uint64_t* masks;
    std::size_t blocks;
    std::size_t block;
    std::uint64_t left;
};

// Passes `ends` more token ends (at least 1): the offset of the last one from the masks' first
// byte, or -1 when the masks end first. Whole blocks are passed by their counts.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline std::ptrdiff_t passEnds(EndWalk& walk, std::uint64_t ends) {
    for (std::uint64_t inBlock = bitCount(walk.left); ends > inBlock;
         inBlock = bitCount(walk.left)) {
        ends -= inBlock;
        if (++walk.block == walk.blocks) {
            return -1;
        }
        walk.left = walk.masks[walk.block];
    }
    for (; ends > 1; --ends) {
        walk.left &= walk.left - 1;
    }
    const auto at =
        static_cast<std::ptrdiff_t>(walk.block) * END_BLOCK + std::countr_zero(walk.left);
    walk.left &= walk.left - 1;
    return at;
}

// The cases that lie whole in the masked bytes at `from`, up to `most` of them: the offset of
// each one's end (the white space after its last token) in `ends`, and how many there are.
struct SmallCases {
    const char* from;
    const std::uint64_t* masks;
    std::size_t blocks;
    std::size_t most;
    std::int64_t mostEdges; // a case with more goes the general way
    std::uint32_t* ends;
};

// Walks the headers: a case of m edges ends 2 + 3m tokens on. It stops before a case that
// crosses the masked bytes' end, or whose header is not two plain counts in range.
template <std::uint32_t (*bitCount)(std::uint64_t)>
[[gnu::always_inline]] inline std::size_t walkCases(const SmallCases& cases) {
    EndWalk walk{cases.masks, cases.blocks, 0, cases.masks[0]};
    const char* taken = cases.from;
    std::size_t found = 0;
    while (found < cases.most) {
        const std::ptrdiff_t nEnd = passEnds<bitCount>(walk, 1);
        const std::ptrdiff_t mEnd = nEnd < 0 ? -1 : passEnds<bitCount>(walk, 1);
        if (mEnd < 0) {
            break;
        }
        const std::int64_t n = plainCount(taken, cases.from + nEnd);
        const std::int64_t m = plainCount(cases.from + nEnd, cases.from + mEnd);
        if (n < 1 || n > MAX_VERTICES || m < 0 || m > cases.mostEdges) {
            break;
        }
        const std::ptrdiff_t last =
            m == 0 ? mEnd : passEnds<bitCount>(walk, 3 * static_cast<std::uint64_t>(m));
        if (last < 0) {
            break;
        }
        cases.ends[found++] = static_cast<std::uint32_t>(last);
        taken = cases.from + last;
    }
    return found;
}

#if defined(__x86_64__)
[[gnu::target("popcnt,bmi")]] std::size_t walkCasesWithBitInstructions(const SmallCases& cases) {
    return walkCases<bitCountInstruction>(cases);
}
#endif

// walkCases with the processor's population count and lowest-bit clear where it has them.
std::size_t findSmallCases(const SmallCases& cases) {
#if defined(__x86_64__)
    if (runsPopcntAndBmi()) {
        return walkCasesWithBitInstructions(cases);
    }
#endif
    return walkCases<bitCountSwar>(cases);
}

// Bytes a stretch's worker reads at a time.
constexpr std::size_t SCOUT_PIECE = std::size_t{1} << 16;

// The stretch's bytes from file offset `at` on, a piece at a time into room.piece, up to `limit`:
// empty at the limit or where the file ends or fails, and then `refused` is set unless the file
// ended.
std::string_view readScoutPiece(int fd, Scout& scout, ScoutRoom& room, std::uint64_t at,
                                std::uint64_t limit) {
    const std::uint64_t to = std::min(limit, at + SCOUT_PIECE);
    if (at >= to) {
        room.refused = true;
        return {};
    }
    reserve(room.piece, SCOUT_PIECE);
    const ReadResult got = readAt(fd, room.piece.data.get(), static_cast<std::size_t>(to - at), at);
    room.refused = room.refused || got.errorNumber != 0;
    room.pieceAt = at;
    room.pieceSize = got.bytes;
    scout.bytesRead += got.bytes;
    return {room.piece.data.get(), got.bytes};
}

// Where the first case is guessed to start: the first token of the first line of exactly two
// tokens that comes after the stretch's first line end and starts before the stretch's end,
// with the white space right before that token and where the token stands counted from there.
// False when there is no such line before `limit`.
bool guessFirstCase(int fd, Scout& scout, ScoutRoom& room, std::uint64_t limit) {
    bool pastFirstLineEnd = false;
    std::size_t tokens = 0;     // on the current line
    std::uint64_t first = 0;    // the current line's first token
    Position leadOfFirst{1, 1}; // and where it is, counted from the white space before it
    // The white space the scan is in, or was in before the current token: where it starts, its
    // line ends, and the offset right after the last of them.
    std::uint64_t spaceFrom = scout.from;
    std::uint64_t lineEnds = 0;
    std::uint64_t lineFrom = scout.from;
    bool inSpace = true;
    bool afterCR = false;
    for (std::uint64_t at = scout.from; at < limit;) {
        const std::string_view piece = readScoutPiece(fd, scout, room, at, limit);
        if (piece.empty()) {
            return false;
        }
        for (const char c : piece) {
            if (!isSpace(c)) {
                if (inSpace && pastFirstLineEnd && tokens++ == 0) {
                    first = at;
                    leadOfFirst = {1 + lineEnds, at - lineFrom + 1};
                    scout.spaceBefore = spaceFrom;
                }
                inSpace = false;
            } else {
                if (!inSpace) {
                    spaceFrom = at;
                    lineEnds = 0;
                }
                inSpace = true;
                if (isLineEnd(c)) {
                    if (pastFirstLineEnd && tokens == 2) {
                        scout.start = first;
                        scout.lead = leadOfFirst;
                        return first < scout.stretchEnd;
                    }
                    if (lineFrom >= scout.stretchEnd) {
                        return false; // a line found from here would start past the stretch
                    }
                    lineEnds += c == '\r' || !afterCR ? 1 : 0;
                    lineFrom = at + 1;
                    pastFirstLineEnd = true;
                    tokens = 0;
                }
            }
            afterCR = c == '\r';
            ++at;
        }
    }
    return false;
}

// Where the last case that the walk found ends, counted from the first one's start.
Position positionOfEnd(int fd, Scout& scout, ScoutRoom& room) {
    Position end{1, 1};
    bool afterCR = false;
    const std::uint64_t lastEnd = scout.start + scout.ends.back();
    for (std::uint64_t at = scout.start; at < lastEnd;) {
        const std::string_view piece = readScoutPiece(fd, scout, room, at, lastEnd);
        if (piece.empty()) {
            break; // cannot be: the walk read these bytes
        }
        // A line starts after its last CR or LF, as the reader counts.
        end.line += countLineEnds(piece.data(), piece.data() + piece.size(), afterCR);
        const std::size_t last = piece.find_last_of("\r\n");
        end.column =
            last == std::string_view::npos ? end.column + piece.size() : piece.size() - last;
        afterCR = piece.back() == '\r';
        at += piece.size();
    }
    return end;
}

// Tells the walk where the case before its stretch's first ends (`end`), so that it stops at a
// wrong guess; true when its guess is made already, and wrong.
bool guessFoundWrong(Scout& scout, std::uint64_t end) {
    std::atomic_ref<std::uint64_t>(scout.signals.follows).store(end);
    return std::atomic_ref<bool>(scout.signals.guessKnown).load() && scout.spaceBefore != end;
}

// Finds and solves the stretch's cases: from its start (or its guessed start), case after case,
// up to the first that ends at the stretch's end or after, or mostCases of them. It stops before
// the first case that fails, or that reaches more than the stretch's length past the stretch's
// end, or where the file fails: the reading thread takes that case the general way, and so finds
// its error as one thread finds it.
void scoutStretch(Shared& shared, Scout& scout, ScoutRoom& room, const CaseSolvers& solvers,
                  Writer& out) {
    const int fd = shared.fileFd;
    const std::uint64_t limit = scout.stretchEnd + (scout.stretchEnd - scout.from);
    room.refused = false;
    room.pieceSize = 0;
    if (!scout.guessed) {
        scout.start = scout.spaceBefore = scout.from;
    } else if (!guessFirstCase(fd, scout, room, limit)) {
        scout.start = scout.spaceBefore = NOWHERE;
        return;
    } else {
        std::atomic_ref<bool>(scout.signals.guessKnown).store(true);
        const std::uint64_t follows = std::atomic_ref<std::uint64_t>(scout.signals.follows).load();
        if (follows != NOWHERE && follows != scout.spaceBefore) {
            return; // a wrong guess, which the reading thread then finds wrong too
        }
    }
    // The piece that the guess was found in holds the first case's first bytes, unless the
    // guess's line ends in the piece after them.
    std::uint64_t at = scout.start;
    bool first = scout.guessed;
    Reader in = Reader::fromChunks(
        [&] {
            if (std::exchange(first, false) && room.pieceAt <= at &&
                at < room.pieceAt + room.pieceSize) {
                const auto skipped = static_cast<std::size_t>(at - room.pieceAt);
                const std::string_view rest(room.piece.data.get() + skipped,
                                            room.pieceSize - skipped);
                at += rest.size();
                return rest;
            }
            const std::string_view piece = readScoutPiece(fd, scout, room, at, limit);
            at += piece.size();
            return piece;
        },
        {1, 1}, 0);
    // A case whose reader was refused bytes may have ended a token early, or found an end of
    // input that is not there.
    const std::atomic_ref<bool> dropped(scout.signals.dropped);
    while (scout.ends.size() < scout.mostCases) {
        in.beginCase();
        solvers.solveCase(in, out);
        if (!ok(in) || room.refused || dropped.load(std::memory_order_relaxed)) {
            break;
        }
        const std::uint64_t length = in.offsetOf(in.pos());
        scout.ends.push_back(static_cast<std::uint32_t>(length));
        if (scout.start + length >= scout.stretchEnd) {
            scout.reachedEnd = true;
            break;
        }
    }
    out.flush();
    if (scout.ends.empty() || dropped.load(std::memory_order_relaxed)) {
        return;
    }
    if (!scout.reachedEnd) {
        // The reader has gone on past the last case found, into the one that stopped the walk
        // (which may have written its line before its reader was refused: the lines kept are
        // those of the cases found). This is rare, so the bytes are read again to place it.
        scout.end = positionOfEnd(fd, scout, room);
        return;
    }
    scout.end = in.positionAt(in.pos());
}

// Takes the cases that lie whole in the next MASK_BLOCKS blocks of the current block, as far as
// their headers are two plain counts, from the masks of their token ends. True when it took any.
// What it leaves (a case that crosses the masked bytes' end, a header whose counts are not plain,
// a case to split into parts) is the general path's, which also leaves every error to the worker
// that parses the case, as this does: a job's bytes are the same whichever path found its cases'
// ends.
bool Splitter::takeSmallRun(int32_t testNo) {
    const char* from = in.pos();
    const auto blocks =
        std::min(static_cast<std::size_t>(in.end() - from) / END_BLOCK, MASK_BLOCKS);
    if (blocks == 0) {
        return false;
    }
    endMasks(from, blocks, endMask.data());
    const std::int64_t mostEdges =
        mine.solvePart ? limits.partEdges : std::numeric_limits<int32_t>::max();
    const std::size_t found = findSmallCases(
        {from, endMask.data(), blocks, static_cast<std::size_t>(testNo - caseNumber + 1),
         std::min(mostEdges, std::int64_t{std::numeric_limits<int32_t>::max()}), caseEnds.data()});
    takeFound(from, found);
    return found > 0;
}

// Adds the `found` cases whose ends caseEnds holds (as offsets from `from`) to the bundle, many
// at a time: a bundle is handed out at the first of them that takes it to bundleBytes, as
// finishCase would, so only those cases cost more than a count.
void Splitter::takeFound(const char* from, std::size_t found) {
    const std::uint32_t* ends = caseEnds.data();
    for (std::size_t i = 0; i < found && !stopped;) {
        // The bundle reaches bundleBytes at the case that ends `room` bytes or more from `from`.
        const std::size_t gathered = gatheredBytes();
        const std::size_t reach = limits.bundleBytes + static_cast<std::size_t>(in.pos() - from);
        const std::size_t room = reach > gathered ? reach - gathered : 0;
        const std::uint32_t* filling =
            std::lower_bound(ends + i, ends + found, static_cast<std::uint32_t>(room));
        const std::size_t last =
            filling == ends + found ? found - 1 : static_cast<std::size_t>(filling - ends);
        if (bundleCases == 0) {
            bundleCasesBefore = caseNumber - 1;
        }
        const auto cases = static_cast<int32_t>(last + 1 - i);
        bundleCases += cases;
        caseNumber += cases;
        in.advanceTo(from + ends[last]);
        caseOffset = gatheredBytes();
        if (caseOffset >= limits.bundleBytes) {
            dispatchBundle(false);
        }
        i = last + 1;
    }
}

// Walks ahead take a batch's cases only when at least this many stretches of it are left: a
// smaller batch is not worth the threads' wake-ups.
constexpr std::uint64_t SCOUTED_AT_LEAST = 4;
// The fewest cases of the next one's size that a stretch must hold for walks ahead to pay.
constexpr std::uint64_t CASES_A_STRETCH = 8;

// The edges of the case whose header comes next in the bytes from `p` (which white space or the
// header begins at) to `end`, when its counts are plain and lie whole there; else -1.
std::int64_t edgesOfNextHeader(const char* p, const char* end) {
    std::int64_t counts[2] = {-1, -1};
    for (std::int64_t& count : counts) {
        while (p < end && isSpace(*p)) {
            ++p;
        }
        const char* from = p;
        while (p < end && !isSpace(*p)) {
            ++p;
        }
        if (p == end) {
            return -1;
        }
        count = plainCount(from, p);
    }
    return counts[0] < 1 ? -1 : counts[1];
}

// Whether the case whose header comes next in the bytes from `p` (right after the last token of
// the case before) to `end` is laid out as the walks' guesses need: its header alone on a line
// after a line end, and its first edges (up to LINES_LOOKED_AT) a line each. In a batch laid out
// otherwise (all on one line, or numbers broken over lines at random) nearly every guess would
// be wrong, and each wrong one costs a stretch's work.
bool laidOutALineACount(const char* p, const char* end, std::int64_t edges) {
    return laidOutALineEach(p, end, 2, 1 + std::min<std::int64_t>(edges, LINES_LOOKED_AT));
}

// From a regular file, takes the next test cases as far as stretches walked ahead find them (see
// Scout), with the lines that the walks' threads solved them to: the reading thread neither
// reads, walks, copies nor hands them out, and only checks that each stretch's guess is where
// the last case taken ends, and writes their lines. True when it took any; the reader then
// stands where the last one ends. Walks whose cases are not taken cost no more bytes in all than
// the batch has had so far, besides the stretches of one round in flight, so that no batch makes
// them cost more than its size warrants.
bool Splitter::takeScouted(int32_t testNo) {
    const std::uint64_t at = in.offsetOf(in.pos());
    const std::uint64_t stretch = limits.scoutBytes;
    reapDropped(false);
    if (fileBase < 0 || stopped || in.pos() == in.end() || scoutedInVain > at ||
        at < scoutsBarredBefore) {
        return false;
    }
    // Walks ahead pay for cases many to a stretch (an edge takes 6 bytes at the least): a
    // larger one goes the general way, which streams it to a worker as it is read.
    const std::int64_t edges = edgesOfNextHeader(in.pos(), in.end());
    const std::uint64_t leastBytes = 6 * static_cast<std::uint64_t>(edges);
    if (edges < 0 || leastBytes * CASES_A_STRETCH >= stretch) {
        return false;
    }
    // The file's size is asked once: this runs before every case the general way takes.
    const auto base = static_cast<std::uint64_t>(fileBase);
    if (fileSize == NOWHERE) {
        fileSize = base + bytesAfter(shared.fileFd, base);
    }
    const std::uint64_t inFile = fileSize > base + at ? fileSize - (base + at) : 0;
    if (inFile < SCOUTED_AT_LEAST * stretch) {
        return false;
    }
    if (!laidOutALineACount(in.pos(), std::min(in.end(), in.pos() + MASK_BLOCKS * END_BLOCK),
                            edges)) {
        scoutsBarredBefore = at + stretch; // looked at again a stretch on
        return false;
    }
    dispatchBundle(false);
    const int32_t firstCase = caseNumber;
    std::uint64_t nextRead = in.offsetOf(in.end()); // where the one-thread run reads next
    std::deque<std::unique_ptr<Scout>> posted;
    std::uint64_t nextFrom = base + at;
    std::uint64_t end = base + at; // where the last case taken ends
    // Walks in flight: one a worker, and one more for the reading thread to solve meanwhile when
    // no worker is free to take it; two a worker while the last walk taken held no more than its
    // stretch's size in lines and case ends. The reading thread takes walks in order and posts
    // the next ones as it does, so with one a worker, a worker done with its walk while the
    // oldest was still being walked found none to take and slept until that one was done (0.4 to
    // 0.8 ms gaps in a trace of D2, S2's threads switched twice as often). But a batch of cases
    // of a few bytes each, every one a line of its own, makes each walk hold several times its
    // stretch until its lines are written (10 million cases "2 0" peaked at 75 MB on 15 CPUs, and
    // at 120 MB with two walks a worker from the start). A round that begins slowly (as the
    // workers start) is not slowed further by walks that begin one at a time.
    const std::size_t oneAWorker = shared.mostWorkers + 1;
    std::size_t ahead = oneAWorker;
    while (!stopped && caseNumber <= testNo) {
        std::size_t more = 0;
        while (posted.size() < ahead && nextFrom < base + at + inFile) {
            const int32_t casesLeft = testNo - caseNumber + 1;
            more += postScout(posted, nextFrom, nextFrom != base + at,
                              static_cast<std::size_t>(casesLeft));
            nextFrom += stretch;
        }
        // Walks posted between the starts waited for them: walk k for k - 1 starts, which workers
        // done with a walk could have spent on the next.
        startWorkers(more, Starts::WhileWalksWait);
        if (posted.empty()) {
            break;
        }
        Scout& scout = *posted.front();
        // The guess is right when the last case taken ends where the white space before it
        // begins: nothing but white space lies between, so the guess is the next case's first
        // token. (White space that begins before the stretch, where the walk cannot see it,
        // counts as beginning at the stretch's first byte, and then fails this.)
        if (scout.guessed && guessFoundWrong(scout, end)) {
            break;
        }
        waitForScout(scout);
        if (stopped || (scout.guessed && end != scout.spaceBefore)) {
            break;
        }
        const std::size_t held = scout.lines.size() + scout.ends.size() * sizeof(scout.ends[0]);
        ahead = held <= stretch ? oneAWorker + shared.mostWorkers : oneAWorker;
        const std::size_t cases =
            std::min(scout.ends.size(), static_cast<std::size_t>(testNo - caseNumber + 1));
        if (cases > 0) {
            end = takeScoutedCases(scout, cases, end, nextRead);
        }
        const bool onward = scout.reachedEnd && cases == scout.ends.size();
        retireScout(posted);
        if (!onward) {
            break;
        }
    }
    dropScouts(posted, posted.size());
    if (caseNumber == firstCase || stopped) {
        return caseNumber != firstCase;
    }
    // The reads of the bytes taken are marked; the one at the last case's end is that case's.
    --caseNumber;
    lastMarked = caseNumber - 1;
    in.skipTo(end - base);
    if (in.pos() == in.end()) {
        in.refill();
    }
    ++caseNumber;
    copiedUpTo = in.pos();
    return true;
}

// Takes the first `count` cases that the walk found and solved, from file offset `from` (where
// the last case taken ends: the white space before the first) to the end of the last, as a job
// already done; the end of its last case. The reads that the one-thread run makes among the cases'
// bytes are marked: the first of each case, at the first byte that the case's parser asks for past
// a block (the white space at a case's end is its own); nextRead moves on past them.
std::uint64_t Splitter::takeScoutedCases(Scout& scout, std::size_t count, std::uint64_t from,
                                         std::uint64_t& nextRead) {
    const auto base = static_cast<std::uint64_t>(fileBase);
    auto job = std::make_shared<Job>();
    job->casesBefore = caseNumber - 1;
    job->cases = static_cast<int32_t>(count);
    job->inputFrom = from - base;
    // Each read falls in the first case that ends there or after: a search a read, where a
    // stretch holds thousands of small cases.
    const auto ends = scout.ends.begin();
    const auto taken = ends + static_cast<std::ptrdiff_t>(count);
    for (; nextRead + base <= scout.start + *(taken - 1); nextRead += in.blockBytes()) {
        // A read before the first case's start falls in it, as one at its first byte does.
        const std::uint64_t into =
            nextRead + base > scout.start ? nextRead + base - scout.start : 0;
        const auto cases = static_cast<int32_t>(std::lower_bound(ends, taken, into) - ends);
        if (lastMarked != caseNumber - 1 + cases) {
            lastMarked = caseNumber - 1 + cases;
            flushMarks.push_back({lastMarked, nextRead, job});
        }
    }
    caseNumber += static_cast<int32_t>(count);
    // The cases were solved from the first one's first token, which the white space from
    // `from` on comes before.
    job->end = placedFrom(scout.lead, scout.end);
    // The lines of cases past the batch's last, or of the case that stopped the walk, go.
    const auto kept = static_cast<int32_t>(count);
    if (scout.lineCount > kept) {
        scout.lines.resize(bytesOfLines(scout.lines, kept));
        scout.lineCount = kept;
    }
    job->lines = std::move(scout.lines);
    job->lineCount = scout.lineCount;
    job->closed = true;
    job->done = true;
    pushSolved(std::move(job));
    return scout.start + scout.ends[count - 1];
}

// Puts a job solved already in line to be written, once there is room for it.
void Splitter::pushSolved(std::shared_ptr<Job> job) {
    waitUntil([this] { return inFlight.size() < mostInFlight; });
    if (!stopped) {
        inFlight.push_back(std::move(job));
    }
}

// Posts a walk of the stretch from file offset `from` for the workers, taken before their jobs;
// the pool grows by one when none is asleep to take it, and that one is returned, to be started
// once the round's walks are all posted.
std::size_t Splitter::postScout(std::deque<std::unique_ptr<Scout>>& posted, std::uint64_t from,
                                bool guessed, std::size_t mostCases) {
    std::unique_ptr<Scout> scout;
    if (spareScouts.empty()) {
        scout = std::make_unique<Scout>();
    } else {
        scout = std::move(spareScouts.back());
        spareScouts.pop_back();
        std::vector<std::uint32_t> ends = std::move(scout->ends);
        *scout = Scout();
        ends.clear();
        scout->ends = std::move(ends);
    }
    scout->from = from;
    scout->stretchEnd = from + limits.scoutBytes;
    scout->guessed = guessed;
    scout->mostCases = mostCases;
    std::size_t more = 0;
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        shared.scouts.push_back(scout.get());
        wakeOneWorker(shared);
        // A worker woken for an earlier walk or job counts as asleep until it runs, so the pool
        // grows while there are more of those than sleepers. Grown only when none slept, it
        // kept the one worker that had slept while walk after walk was posted, which took them
        // one by one: D3 at --jobs 0 ran 11 to 26 ms, as on one thread, in 8 of 30 runs.
        if (shared.scouts.size() + shared.queue.size() > shared.asleep &&
            shared.workers < shared.mostWorkers) {
            ++shared.workers;
            more = 1;
        }
    }
    posted.push_back(std::move(scout));
    return more;
}

// Until the walk is done, writing the lines done meanwhile: the reading thread walks it itself
// when no worker has taken it yet.
void Splitter::waitForScout(Scout& scout) {
    for (;;) {
        writeDone();
        std::unique_lock<std::mutex> held(shared.lock);
        if (scout.signals.done || stopped) {
            return;
        }
        if (!scout.signals.taken) {
            shared.scouts.erase(std::find(shared.scouts.begin(), shared.scouts.end(), &scout));
            std::string lines;
            Writer scoutOut = Writer::toString(lines);
            walkScout(shared, held, scout, walking, mine, scoutOut, lines);
            return;
        }
        shared.forMain.wait(held, [&] {
            return scout.signals.done || (!inFlight.empty() && inFlight.front()->done);
        });
    }
}

void Splitter::retireScout(std::deque<std::unique_ptr<Scout>>& posted) {
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        keepSpare(std::move(posted.front()));
    }
    posted.pop_front();
}

// A walk done with, for the next to be posted, and its lines' buffer back in the pool; with the
// shared lock held.
void Splitter::keepSpare(std::unique_ptr<Scout> scout) {
    giveBack(shared, shared.spareLines, scout->lines);
    spareScouts.push_back(std::move(scout));
}

// Drops the first `count` walks posted, whose cases are not taken: those not yet taken are
// never walked, and those being walked stop after the case they are in. The reading thread goes
// on meanwhile: a wrong guess may read as cases of shortest paths far costlier than the real
// ones, and a crafted batch that made every round of walks wait for such a case took 6 ms a
// round.
void Splitter::dropScouts(std::deque<std::unique_ptr<Scout>>& posted, std::size_t count) {
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        for (std::size_t i = 0; i < count; ++i) {
            Scout& scout = *posted[i];
            scout.signals.droppedRunning = scout.signals.taken && !scout.signals.done;
            if (!scout.signals.taken) {
                shared.scouts.erase(std::find(shared.scouts.begin(), shared.scouts.end(), &scout));
                scout.signals.taken = true;
                scout.signals.done = true;
            }
            std::atomic_ref<bool>(scout.signals.dropped).store(true, std::memory_order_relaxed);
        }
    }
    for (; count > 0; --count) {
        droppedWalks.push_back(std::move(posted.front()));
        posted.pop_front();
    }
    reapDropped(false);
}

// Takes back the dropped walks that are done, or with `all` every one once it is, and counts the
// bytes they read in vain: each walks into its own Scout until then. One dropped while running
// kept a worker whatever it read, and counts as a stretch at least.
void Splitter::reapDropped(bool all) {
    if (droppedWalks.empty()) {
        return;
    }
    std::unique_lock<std::mutex> held(shared.lock);
    for (auto it = droppedWalks.begin(); it != droppedWalks.end();) {
        Scout& scout = **it;
        if (all) {
            shared.forMain.wait(held, [&scout] { return scout.signals.done; });
        } else if (!scout.signals.done) {
            ++it;
            continue;
        }
        scoutedInVain += std::max<std::uint64_t>(
            scout.bytesRead, scout.signals.droppedRunning ? limits.scoutBytes : 0);
        keepSpare(std::move(*it));
        it = droppedWalks.erase(it);
    }
}

// Runs of cases found by their token ends, one run after another while each takes some.
void Splitter::takeSmallCases(int32_t testNo) {
    while (caseNumber <= testNo && !stopped && takeSmallRun(testNo)) {
    }
}

void Splitter::run(int32_t testNo) {
    testCount = testNo;
    copiedUpTo = in.pos();
    // The jobs' workers count their lines: here only the first job's start is needed.
    nextStart = in.positionAt(in.pos());
    in.stopCountingLines();
    // Whether the next cases look small enough for takeSmallCases: the last case the general
    // path took lay in one block and in half the bytes masked at once. Otherwise masks would be
    // made for a case that does not fit in them.
    bool smallCases = true;
    for (caseNumber = 1; caseNumber <= testNo && !stopped; ++caseNumber) {
        // After walks ahead, the case that stopped them goes the general way.
        if (takeScouted(testNo)) {
            if (caseNumber > testNo || stopped) {
                break;
            }
        } else if (smallCases) {
            takeSmallCases(testNo);
            if (caseNumber > testNo || stopped) {
                break;
            }
        }
        const char* from = in.pos();
        const std::uint64_t caseStart = in.offsetOf(from);
        const std::uint64_t readsBefore = reads;
        // A case's bytes start right after the last token of the one before, so that a job's
        // bytes are the input's own, white space and line ends included.
        inToken = false;
        // Almost every header is two plain counts in one window, read at once.
        std::optional<CaseHeader> header;
        if (CaseHeader counts{}; readCaseHeaderQuickly(in, counts)) {
            header = counts;
        }
        Gathered gathered = Gathered::ALL;
        if (!header) {
            std::string headerText;
            gathered = gather(2, &headerText);
            header = gathered == Gathered::ALL ? headerOf(headerText) : std::nullopt;
        }
        // A case already streaming (its header came after that much white space) stays whole.
        if (header && header->m > limits.partEdges && mine.solvePart && stream == nullptr) {
            if (fileBase >= 0 && header->m > FILE_PARTS * limits.partEdges) {
                if (!splitFromFile(*header, caseStart)) {
                    break; // the case's last part reads on to where the file ended or failed
                }
                smallCases = true;
                continue;
            }
            gathered = gatherInParts(*header);
        } else if (header && header->m > 0) {
            gathered = gather(3 * static_cast<std::size_t>(header->m));
        }
        const bool whole = header && gathered == Gathered::ALL;
        finishCase(!whole && !ok(in) && !stopped);
        if (!whole) {
            break;
        }
        smallCases = reads == readsBefore &&
                     static_cast<std::size_t>(in.pos() - from) < MASK_BLOCKS * END_BLOCK / 2;
    }
    dispatchBundle(false);
    // Idle workers leave now, not when the last job is done, so the cases still being solved
    // hand their tiles to no one. Kept that way: helpers kept to the end made a lone large
    // diameter case and D1 0.7x as fast here, since every round's two task sets then waited for
    // helpers that woke tens of microseconds late (bench/HISTORY.md, twelfth round).
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        shared.finished = true;
        wakeEveryWorker(shared);
    }
    waitUntil([this] { return inFlight.empty(); });
    reapDropped(true);
    reapGuessed(true);
    if (!stopped && !ok(in)) {
        stopped = true; // the input failed between test cases: its error stands
    }
}

// Whether the test case at in.pos(), the batch's only one, is solved sooner by one thread than by
// workers: every case of a program that solves no parts, which one worker would solve whole,
// and a case of up to FILE_PARTS parts, whose parts the reading thread would read, count and
// copy out to workers that start cold. Its header is only looked at; one that is not plainly in
// the reader's block counts as larger.
bool soonerOnOneThread(Reader& in, const CaseSolvers& solvers, std::int64_t partEdges) {
    if (!solvers.solvePart) {
        return true;
    }
    const std::optional<CaseHeader> header = peekCaseHeader(in);
    return header && header->m <= FILE_PARTS * partEdges;
}

} // namespace

std::string runBatchInParallel(Reader& in, int inputFd, Writer& out, const SolverFactory& newSolver,
                               int workers, const ParallelLimits& limits) {
    const int32_t testNo = readTestCount(in);
    if (!ok(in) || testNo == 0) {
        return in.error();
    }
    CaseSolvers mine = newSolver();
    // A batch of one test case that workers would not speed up runs here, as one thread runs it.
    // A case solved whole went to a worker that started cold (a thread, a heap, a solver of its
    // own) while this thread read the case a second time and waited: 0.61x the one-thread time
    // for 512 vertices at --jobs 0; a case of two to four parts ran 0.73x to 0.85x.
    if (testNo == 1 && soonerOnOneThread(in, mine, limits.partEdges)) {
        in.beginCase();
        mine.solveCase(in, out);
        return in.error();
    }
    Shared shared;
    const EventDescriptor jobDone;
    shared.jobDoneFd = jobDone.fd;
    shared.mostSpare = static_cast<std::size_t>(workers) * limits.jobsPerWorker + 2;
    shared.mostWorkers = static_cast<std::size_t>(workers);
    // Room for every worker asleep at once, so that falling asleep never allocates.
    shared.sleepers.reserve(shared.mostWorkers);
    shared.fileFd = inputFd;
    shared.pieceBytes = limits.chunkBytes;
    const Helpers helpers{
        [&shared](std::size_t count, const std::function<void(std::size_t)>& task) {
            forEachShared(shared, count, task);
        }};
    // Workers start as jobs need them, each making its own solver: a thread costs the reading
    // thread some 0.1 ms to start, more than a small batch's worker saves.
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    const auto addWorker = [&pool, &shared, &newSolver, &helpers] {
        try {
            pool.emplace_back([&shared, &newSolver, &helpers] {
                CaseSolvers solvers = newSolver();
                if (solvers.useHelpers) {
                    solvers.useHelpers(helpers);
                }
                work(shared, solvers);
            });
            return std::string();
        } catch (const std::system_error& refused) {
            return refused.code().message();
        } catch (const std::bad_alloc&) {
            return std::generic_category().message(ENOMEM);
        }
    };
    Splitter splitter(in, inputFd, out, shared, limits, workers, std::move(mine), addWorker);
    in.setBeforeRead([&splitter] { return splitter.beforeRead(); });
    splitter.run(testNo);
    in.setBeforeRead(nullptr);
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        shared.finished = true;
        wakeEveryWorker(shared);
    }
    const std::string error = splitter.firstError();
    return error.empty() && ok(out) ? in.error() : error;
}

} // namespace graphio
