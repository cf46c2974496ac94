// Walks ahead: from a regular file, a batch of many cases is found and solved by the workers
// themselves, a stretch each from a guess at where its first case starts (see Scout), and the
// reading thread takes their cases in order once each guess proves right.
#include "parallel_splitter.h"

#include "case_guess.h"
#include "descriptor.h"
#include "token_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace graphio::parallel {

namespace {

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

// Where the first case is guessed to start (see CaseGuess), with the white space right before
// it and where it stands counted from there. False when no line of two tokens starts before the
// stretch's end, or none is found before `limit`.
bool guessFirstCase(int fd, Scout& scout, ScoutRoom& room, std::uint64_t limit) {
    CaseGuess guess = startGuess(scout.from, scout.stretchEnd);
    for (std::uint64_t at = scout.from; at < limit;) {
        const std::string_view piece = readScoutPiece(fd, scout, room, at, limit);
        if (piece.empty()) {
            return false;
        }
        switch (guessInPiece(guess, piece.data(), piece.size(), at)) {
        case GuessStep::more:
            break;
        case GuessStep::found:
            scout.start = guess.first;
            scout.spaceBefore = guess.spaceBefore;
            scout.lead = guess.lead;
            return true;
        case GuessStep::nowhere:
            return false;
        }
        at += piece.size();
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

} // namespace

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

} // namespace graphio::parallel
