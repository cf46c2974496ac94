// One large case of a program that solves parts (spancost's minimum spanning forests): its edges
// go out in parts, streamed to a worker each as the reading thread gathers them, or, from a
// regular file, cut where a count of token ends on every thread says and then read by the parts'
// workers from guesses at where they start, which the reading thread checks in order.
#include "parallel_splitter.h"

#include "descriptor.h"
#include "token_kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace graphio::parallel {
namespace {

// The most stretches of a large case that one window of its count takes, per thread: a window
// is counted before its parts go out, so a smaller one lets the parts start sooner.
constexpr std::size_t MOST_STRETCHES_A_THREAD = 8;

// A part read from a guess is posted for this many chunks of the file, and looks for its cuts
// this many bytes either side of where they are guessed (or half a chunk, when chunks are
// smaller): a line end further off stops the guesses.
constexpr std::uint64_t GUESSED_CHUNKS = 2;

constexpr std::uint64_t GUESS_LOOK = 4096;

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

} // namespace

namespace {

// The cut near file offset `at` (cutNear), from the file's bytes `look` either side of it, read
// into the job's buffer: NOWHERE when it is not there or the read fails.
std::uint64_t cutReadNear(Shared& shared, Job& job, std::uint64_t at, std::uint64_t look) {
    const std::uint64_t first = at - look;
    const auto wanted = static_cast<std::size_t>(2 * look);
    reserve(job.reading, wanted);
    char* bytes = job.reading.data.get();
    std::size_t size = 0;
    for (;;) {
        const ReadResult got = readAt(shared.fileFd, bytes + size, wanted - size, first + size);
        if (got.errorNumber != 0) {
            return NOWHERE;
        }
        size += got.bytes;
        if (got.bytes == 0 || size == wanted) {
            break;
        }
    }
    return cutNear(bytes, first, size, size < wanted, at, look);
}

} // namespace

// Finds the cuts of a part posted from a guess, from the file's bytes GUESS_LOOK (or half a
// chunk) either side of where they are guessed, and readies the job to read the bytes between
// them from the file a piece at a time, as a job cut from counts does, and to be parsed up to
// their end: its edges are those it reads there, which must end where they do
// (solveGuessedPart). False when its cuts are not found or a read fails; the reading thread
// then counts the case on from the part's start, which it knows once the parts before it are
// taken.
bool readGuessedPart(Shared& shared, Job& job) {
    if (job.dropped.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::uint64_t look = std::min<std::uint64_t>(GUESS_LOOK, shared.pieceBytes / 2);
    if (job.reading.capacity == 0) {
        const std::lock_guard<std::mutex> held(shared.lock);
        job.reading = takeSpare(shared.spareBytes);
    }
    const std::uint64_t from =
        job.exactStart ? job.fileAt : cutReadNear(shared, job, job.fileAt, look);
    const std::uint64_t to =
        from == NOWHERE ? NOWHERE : cutReadNear(shared, job, job.guessEnd, look);
    if (from == NOWHERE || to == NOWHERE || to <= from ||
        job.dropped.load(std::memory_order_relaxed)) {
        return false;
    }
    job.cutFrom = from;
    job.cutTo = to;
    job.fileAt = from;
    job.fileEnd = to;
    return true;
}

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

std::uint64_t bytesAfter(int fd, std::uint64_t from) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) {
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size > from ? size - from : 0;
}

namespace {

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

} // namespace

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
// there (cutNear), and solves the edges up to its next cut as if the cut began an edge: they
// must end at that cut, with no token left over. The reading thread takes the parts in order, each
// only while it starts at the cut where the part before it ends, has no more edges than the case
// has left, and found no error: in a case laid out a line an edge (or whole edges a line) every cut
// then begins an edge. A part that fails that stops the guesses, and the case is counted on from
// the last part taken (MORE); the parts posted after it are dropped, their work thrown away. The
// part that takes the case's last edge ends the case (WHOLE).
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
        const auto edges = static_cast<std::uint64_t>(part.edges);
        if (!part.cutsFound || part.error || part.cutFrom != cutting.start || edges > edgesLeft) {
            break;
        }
        part.inputFrom = part.cutFrom - base;
        part.lastPart = edges == edgesLeft;
        lowerBound(*cutting.bound, part.boundFound);
        cutting.start = part.cutTo;
        cutting.tokensBefore += 3 * edges;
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
            guessedInVain += GUESSED_CHUNKS * limits.chunkBytes; // the bytes it was posted for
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
    openStream(std::move(job));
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

} // namespace graphio::parallel
