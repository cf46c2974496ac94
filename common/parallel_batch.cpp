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
// main thread checks in order (see Scout, in parallel_shared.h). A worker parses and solves its job
// with the one-thread code over the job's bytes, so its lines are exactly those of the one-thread
// run. It also counts the job's line ends, which the main thread does not: the job's first error is
// found at a place relative to the job's start, and the main thread, writing jobs in input order,
// places it in the whole input from where the jobs before it ended. An idle worker also takes
// tasks that a worker solving a large case hands out.
//
// This file holds the reading thread's general path (gathering cases, handing them out, writing
// their lines and flushing in order) and the pool's setup; parallel_splitter.h lists the files
// of the other paths, and parallel_pool.cpp is the workers' side.
#include "parallel_batch.h"

#include "parallel_splitter.h"
#include "parser.h"
#include "token_ends.h"
#include "token_kernels.h"
#include "window_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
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

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace graphio::parallel {
namespace {

// A non-blocking eventfd above the standard streams. A caller may start the program with one
// of them closed; the eventfd would then take its number, and the lines meant for a closed
// standard output would go into the eventfd instead of failing as they do on one thread.
int eventDescriptorAboveStandardStreams() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// An eventfd that the workers tell the main thread by, closed when the batch is done (after the
// workers, which are joined before it goes).
struct EventDescriptor {
    int fd = eventDescriptorAboveStandardStreams();
    EventDescriptor() = default;
    EventDescriptor(const EventDescriptor&) = delete;
    EventDescriptor& operator=(const EventDescriptor&) = delete;
    ~EventDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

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

} // namespace

std::int64_t fileOffsetOfInput(const Reader& in, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const auto read = static_cast<off_t>(in.offsetOf(in.end()));
    return at < read ? -1 : at - read;
}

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
        openStream(std::move(job));
        if (stopped) {
            return;
        }
    }
    sendGathered();
}

// Hands out `job` as the stream that the case being gathered goes to from the bundle's first
// byte on.
void Splitter::openStream(std::shared_ptr<Job> job) {
    job->inputFrom = bundleFrom();
    giveMarksTo(job, std::numeric_limits<std::uint64_t>::max());
    streamFromFile(*job);
    stream = job;
    push(std::move(job));
    if (stopped) {
        stream = nullptr;
    }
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

void Splitter::startEveryWorker() {
    std::size_t more = 0;
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        more = shared.mostWorkers - shared.workers;
        shared.workers += more;
    }
    startWorkers(more);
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
    if (!stopped && fileBase < 0 && !in.holdsReadBytes() && !inputReady(inputFd)) {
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

// Whether the token that the block ends in is settled as the general path settles it: bad, and
// longer than its message shows. One thread reads no further then, so the gathering must not
// either: it would wait for input that a driver may never send, and read where one thread does
// not. The token's bytes in this block are judged after those of the blocks before, judged at
// their ends.
bool Splitter::tokenSettlesAtBlockEnd() {
    const char* end = in.end();
    const std::size_t inBlock = std::min(tokenBytes, static_cast<std::size_t>(end - in.begin()));
    if (inBlock == tokenBytes) {
        tokenAtBlockEnd = TokenScan();
    } else if (tokenAtBlockEnd.length != tokenBytes - inBlock) {
        return false; // its first bytes were not judged here
    }
    for (const char* p = end - inBlock; p < end && !settled(tokenAtBlockEnd); ++p) {
        feed(tokenAtBlockEnd, *p);
    }
    return settled(tokenAtBlockEnd);
}

// Copies input into `bundle` up to the end of the next `tokens` tokens (with the white space
// before them, not the white space after the last). Only ends of tokens are counted, found by
// white-space bitmasks a window at a time; a bad token that the block ends in, once it is longer
// than its message shows, or any token that grows past any number's length, stops the gathering,
// since its error is then certain and shown by its first bytes. With `text`, the tokens' own
// bytes are also kept there, each followed by a blank, a byte at a time: that is for the two of a
// header.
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
        if (inToken && (tokenBytes > MAX_NUMBER_LENGTH || tokenSettlesAtBlockEnd())) {
            return Gathered::SETTLED_TOKEN;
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

namespace {

// The case's counts when its first two tokens (`bytes`: each followed by a blank, the last
// perhaps not) are valid ones, as the reader's own grammar has it; the worker reports any error.
std::optional<CaseHeader> headerOf(std::string_view bytes) {
    Reader header = Reader::fromMemory(bytes);
    const CaseHeader counts = readCaseHeader(header);
    return ok(header) ? std::optional(counts) : std::nullopt;
}

} // namespace

// Puts a job solved already in line to be written, once there is room for it.
void Splitter::pushSolved(std::shared_ptr<Job> job) {
    waitUntil([this] { return inFlight.size() < mostInFlight; });
    if (!stopped) {
        inFlight.push_back(std::move(job));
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

namespace {

// The most bytes a job that reads its cases from the file reads at a time, and a part of a
// large case (below).
constexpr std::size_t FILE_PIECE_BYTES = std::size_t{1} << 15;
constexpr std::size_t PART_PIECE_BYTES = std::size_t{1} << 17;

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

} // namespace graphio::parallel

namespace graphio {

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
    if (testNo == 1 && parallel::soonerOnOneThread(in, mine, limits.partEdges)) {
        in.beginCase();
        mine.solveCase(in, out);
        return in.error();
    }
    parallel::Shared shared;
    const parallel::EventDescriptor jobDone;
    shared.jobDoneFd = jobDone.fd;
    shared.mostSpare = static_cast<std::size_t>(workers) * limits.jobsPerWorker + 2;
    shared.mostWorkers = static_cast<std::size_t>(workers);
    // Room for every worker asleep at once, so that falling asleep never allocates.
    shared.sleepers.reserve(shared.mostWorkers);
    shared.fileFd = inputFd;
    // A job that reads its case from the file reads it 32 KiB at a time, into a buffer of its
    // own: fresh pages faulted in by many workers at once are dear, and a small buffer stays in
    // the cache beside a diameter matrix. With pieces of 256 KiB, D1 at --jobs 0 took 5,500
    // page faults (4,550 now) and 6 to 7% more CPU, and at --jobs 1 ran 9 to 12% slower.
    shared.pieceBytes = std::min(limits.chunkBytes, parallel::FILE_PIECE_BYTES);
    // A part only streams its bytes through the parse, where a read every 32 KiB costs more
    // than it saves: with 128 KiB pieces S1 at --jobs 1 took 0.91x the CPU of 32 KiB ones, and
    // 0.96x that of 512 KiB ones (a part's whole bytes), which took 17.5 MB of peak memory at
    // --jobs 0 against 10 MB.
    shared.partPieceBytes = std::min(limits.chunkBytes, parallel::PART_PIECE_BYTES);
    const Helpers helpers{
        [&shared](std::size_t count, const std::function<void(std::size_t)>& task) {
            parallel::forEachShared(shared, count, task);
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
                parallel::work(shared, solvers);
            });
            return std::string();
        } catch (const std::system_error& refused) {
            return refused.code().message();
        } catch (const std::bad_alloc&) {
            return std::generic_category().message(ENOMEM);
        }
    };
    parallel::Splitter splitter(in, inputFd, out, shared, limits, workers, std::move(mine),
                                addWorker);
    in.setBeforeRead([&splitter] { return splitter.beforeRead(); });
    splitter.run(testNo);
    in.setBeforeRead(nullptr);
    {
        const std::lock_guard<std::mutex> held(shared.lock);
        shared.finished = true;
        parallel::wakeEveryWorker(shared);
    }
    const std::string error = splitter.firstError();
    return error.empty() && ok(out) ? in.error() : error;
}

} // namespace graphio
