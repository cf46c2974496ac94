// The workers' side of the parallel batch: how they sleep and are woken, the buffers they hand
// back for reuse, the tasks that one worker's case shares with idle ones, the pieces of a job's
// bytes, and a worker's loop over jobs and walks. A worker solves a job with the one-thread code
// over the job's own bytes, so its lines are exactly those of the one-thread run.
#include "parallel_shared.h"

#include "descriptor.h"
#include "messages.h"
#include "parser.h"
#include "token_kernels.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace graphio::parallel {

void wakeOneWorker(Shared& shared) {
    if (shared.sleepers.empty()) {
        return;
    }
    Sleeper& sleeper = *shared.sleepers.back();
    shared.sleepers.pop_back();
    sleeper.woken = true;
    sleeper.wake.notify_one();
}

void wakeEveryWorker(Shared& shared) {
    while (!shared.sleepers.empty()) {
        wakeOneWorker(shared);
    }
}

namespace {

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

} // namespace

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

namespace {

// Runs the set's tasks that no one has taken yet.
void runTasks(TaskSet& set) {
    for (std::size_t i = set.next++; i < set.count; i = set.next++) {
        (*set.task)(i);
        ++set.done;
    }
}

} // namespace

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

namespace {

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
        std::min({std::uint64_t{job.part >= 0 ? shared.partPieceBytes : shared.pieceBytes},
                  bounds.end - job.fileAt, bounds.mostBytes}));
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
    if (job.fromFile || job.guessed) {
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

// A part read from a guess: the edges between its cuts, up to its bytes' end, at most the
// case's. Its cuts held whole edges only when its bytes, all read (the file may have been cut
// short since its cuts were found), end right after one.
PartSummary solveGuessedPart(Reader& in, const CaseSolvers& solvers, Job& job) {
    // Edges read from a wrong guess (or past the case's end) are not the case's, and a bound
    // lowered by them would drop edges that the case's tree needs.
    PartBound own{job.bound->load(std::memory_order_relaxed)};
    PartEdges edges{job.header.m, true};
    PartSummary summary = solvers.solvePart(in, job.header.n, edges, own);
    job.boundFound = own.load(std::memory_order_relaxed);
    job.cutsFound =
        ok(in) && edges.count > 0 && !skipSpace(in) && job.handedOut == job.cutTo - job.cutFrom;
    job.edges = edges.count;
    return summary;
}

} // namespace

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
                summary = solveGuessedPart(in, solvers, job);
            } else {
                PartEdges edges{job.edges};
                summary = solvers.solvePart(in, job.header.n, edges, *job.bound);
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

} // namespace graphio::parallel
