// The AllowedIPs value of a large list, read and written on several threads.
// The threads take small pieces of the text to read, and then runs of
// buckets to write, as they come free, so that a thread the system starts
// late or runs slowly holds nobody up. The calling thread writes runs from
// the front and streams them; the others take runs from the back into
// buffers, which follow in order once the two ends meet.

#include "allowedips.h"

#include "allowedipstext.h"
#include "largememory.h"
#include "rangebuckets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace CidrText {

namespace {

// Below this much text per thread, a thread of its own costs more than it saves.
constexpr size_t kMinThreadBytes = size_t(1) << 20;
// What a thread reads at a time.
constexpr size_t kPieceBytes = size_t(256) << 10;
// Runs of buckets per thread: enough that the ends meet near the middle.
constexpr size_t kRunsPerThread = 8;
// Pieces handed to `write`: small enough to stay in cache, large enough to
// make few writes.
constexpr std::ptrdiff_t kChunk = 128 * 1024;

// Cuts the text into `count` pieces of about equal size, each ending right
// after a line feed (the last at the text's end), so that every line lies
// whole in one piece.
std::vector<std::string_view> splitAtLines(std::string_view text, size_t count)
{
    std::vector<std::string_view> pieces;
    pieces.reserve(count);
    size_t begin = 0;
    for (size_t i = 0; i < count && begin < text.size(); ++i) {
        size_t end = text.size();
        if (i + 1 < count) {
            end = std::max(begin, text.size() * (i + 1) / count);
            const size_t lineFeed = text.find('\n', end);
            end = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return pieces;
}

// A string of bytes whose growth leaves the new bytes uninitialised: what a
// helper thread writes, run after run, each written once right after it
// grows. Large ones come in huge pages.
class TextBuffer
{
public:
    void resize(size_t size)
    {
        if (size > m_capacity) {
            LargeArray<char> grown = allocateLarge<char>(size);
            if (m_size > 0)
                std::memcpy(grown.get(), m_data.get(), m_size);
            m_data = std::move(grown);
            m_capacity = size;
        }
        m_size = size;
    }
    char *data() { return m_data.get(); }
    const char *data() const { return m_data.get(); }
    size_t size() const { return m_size; }

private:
    LargeArray<char> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Waits for another thread without giving up the processor: a processor left
// idle may take milliseconds to wake again, longer than the wait.
template<typename Ready>
void waitUntil(Ready &&ready)
{
    while (!ready())
        std::this_thread::yield();
}

// A run of buckets whose share of the value one thread writes.
struct Run {
    unsigned firstBucket = 0;
    unsigned endBucket = 0;
    size_t rangeCount = 0;
    // Where the text of a run written by a helper thread lies in its output.
    const TextBuffer *output = nullptr;
    size_t outputBegin = 0;
    size_t outputEnd = 0;
};

// One thread's ranges and the first error it met.
// One thread's ranges, the runs it wrote from the back one after another,
// and the first error it met.
struct Worker {
    std::optional<RangeBuckets> ranges;
    TextBuffer output;
    std::exception_ptr error;
};

class StreamJob
{
public:
    StreamJob(std::string_view text, int maxPrefix, size_t threads)
        : m_pieces(splitAtLines(text, threads > 1 ? (text.size() + kPieceBytes - 1) / kPieceBytes : 1))
        , m_maxPrefix(maxPrefix)
        , m_workers(threads)
    {
    }

    void run(const std::function<void(std::string_view)> &write);

private:
    enum class Phase { Reading, Writing, Stopped };

    void helperMain(Worker &worker);
    void readPieces(Worker &worker);
    bool finishReading();
    void planRuns();
    bool claimFront(size_t &index);
    bool claimBack(size_t &index);
    std::int64_t cursorBefore(unsigned bucket) const;
    void writeRunsFromFront(const std::function<void(std::string_view)> &write);
    void writeRunsFromBack(Worker &worker);
    void rethrowFirstError() const;

    const std::vector<std::string_view> m_pieces;
    const int m_maxPrefix;
    std::vector<Worker> m_workers;
    std::atomic<size_t> m_nextPiece{0};
    std::atomic<size_t> m_piecesDone{0};
    std::atomic<Phase> m_phase{Phase::Reading};

    // Set by the calling thread between the phases.
    std::vector<const RangeBuckets *> m_sources;
    std::vector<Run> m_runs;

    std::mutex m_claimLock;
    size_t m_front = 0; // runs before it are the calling thread's
    size_t m_back = 0;  // runs from it on are the helpers'
    std::atomic<size_t> m_backRunsDone{0};
};

void StreamJob::readPieces(Worker &worker)
{
    for (size_t i; (i = m_nextPiece.fetch_add(1, std::memory_order_relaxed)) < m_pieces.size();) {
        try {
            if (!worker.ranges) // room for about this thread's share of the list
                worker.ranges.emplace(maxRangeCount(m_pieces[i].size()) * m_pieces.size() / m_workers.size());
            parseLines(m_pieces[i], m_maxPrefix, *worker.ranges);
        } catch (...) {
            if (!worker.error)
                worker.error = std::current_exception();
        }
        m_piecesDone.fetch_add(1, std::memory_order_release);
    }
}

void StreamJob::helperMain(Worker &worker)
{
    readPieces(worker);
    waitUntil([this] { return m_phase.load(std::memory_order_acquire) != Phase::Reading; });
    if (m_phase.load(std::memory_order_acquire) == Phase::Writing)
        writeRunsFromBack(worker);
}

// Once every piece is read: false when a thread failed or the list holds no
// network, which stops the helpers.
bool StreamJob::finishReading()
{
    waitUntil([this] { return m_piecesDone.load(std::memory_order_acquire) == m_pieces.size(); });
    bool failed = false;
    for (const Worker &worker : m_workers) {
        failed = failed || worker.error;
        if (worker.ranges && !worker.ranges->isEmpty())
            m_sources.push_back(&*worker.ranges);
    }
    if (failed || m_sources.empty()) {
        m_phase.store(Phase::Stopped, std::memory_order_release);
        return false;
    }
    return true;
}

// Cuts the buckets into runs holding about as many ranges as each other.
void StreamJob::planRuns()
{
    std::array<size_t, RangeBuckets::kBuckets> counts{};
    size_t total = 0;
    for (unsigned bucket = 0; bucket < RangeBuckets::kBuckets; ++bucket) {
        for (const RangeBuckets *source : m_sources)
            counts[bucket] += source->isCovered(bucket) ? 1 : source->count(bucket);
        total += counts[bucket];
    }
    const size_t runCount = m_workers.size() > 1 ? m_workers.size() * kRunsPerThread : 1;
    unsigned bucket = 0;
    size_t seen = 0;
    for (size_t i = 0; i < runCount && bucket < RangeBuckets::kBuckets; ++i) {
        Run &run = m_runs.emplace_back();
        run.firstBucket = bucket;
        const size_t wanted = total * (i + 1) / runCount;
        while (bucket < RangeBuckets::kBuckets && (seen < wanted || i + 1 == runCount))
            seen += counts[bucket++];
        run.endBucket = std::max(bucket, run.firstBucket + 1);
        bucket = run.endBucket;
        for (unsigned b = run.firstBucket; b < run.endBucket; ++b)
            run.rangeCount += counts[b];
    }
    m_runs.back().endBucket = RangeBuckets::kBuckets;
    m_back = m_runs.size();
}

bool StreamJob::claimFront(size_t &index)
{
    const std::lock_guard lock(m_claimLock);
    if (m_front == m_back)
        return false;
    index = m_front++;
    return true;
}

bool StreamJob::claimBack(size_t &index)
{
    const std::lock_guard lock(m_claimLock);
    if (m_front == m_back || m_phase.load(std::memory_order_relaxed) == Phase::Stopped)
        return false;
    index = --m_back;
    return true;
}

// The address below which the buckets before `bucket` cover everything: as
// no range reaches past its bucket, the last bucket with ranges tells.
std::int64_t StreamJob::cursorBefore(unsigned bucket) const
{
    while (bucket-- > 0) {
        std::int64_t cursor = -1;
        for (const RangeBuckets *source : m_sources) {
            if (source->isCovered(bucket) || source->count(bucket) > 0)
                cursor = std::max(cursor, std::int64_t(source->maxLast(bucket)) + 1);
        }
        if (cursor >= 0)
            return cursor;
    }
    return 0;
}

// The calling thread's runs, in order from the first, handed to `write` in
// chunks as they are produced.
void StreamJob::writeRunsFromFront(const std::function<void(std::string_view)> &write)
{
    const auto chunk = std::make_unique_for_overwrite<char[]>(size_t(kChunk + kMaxRangeText));
    char *begin = chunk.get();
    char *out = begin;
    char *limit = begin + kChunk;
    const auto flush = [&] {
        if (out != begin)
            write(std::string_view(begin, size_t(out - begin)));
        out = begin;
    };
    std::int64_t cursor = 0;
    for (size_t index; claimFront(index);) {
        const Run &run = m_runs[index];
        cursor = writeBuckets(std::span(m_sources), run.firstBucket, run.endBucket, cursor, out, limit, flush);
    }
    flush();
}

void StreamJob::writeRunsFromBack(Worker &worker)
{
    for (size_t index; claimBack(index);) {
        Run &run = m_runs[index];
        try {
            // Room for a typical gap of a block or two before each range
            // of this run and of about as many more, so that the buffer is
            // rarely moved.
            run.outputBegin = worker.output.size();
            writeGrowing<char>(worker.output, std::ptrdiff_t(run.rangeCount) * 32, [&](char *&out, char *&limit, auto &makeRoom) {
                writeBuckets(std::span(m_sources), run.firstBucket, run.endBucket, cursorBefore(run.firstBucket), out,
                             limit, makeRoom);
            });
            run.output = &worker.output;
            run.outputEnd = worker.output.size();
        } catch (...) {
            if (!worker.error)
                worker.error = std::current_exception();
        }
        m_backRunsDone.fetch_add(1, std::memory_order_release);
    }
}

void StreamJob::rethrowFirstError() const
{
    for (const Worker &worker : m_workers) {
        if (worker.error)
            std::rethrow_exception(worker.error);
    }
}

void StreamJob::run(const std::function<void(std::string_view)> &write)
{
    std::vector<std::jthread> helpers;
    // Stops the helpers on the way out, however this ends.
    const struct StopHelpers {
        StreamJob &job;
        ~StopHelpers() { job.m_phase.store(Phase::Stopped, std::memory_order_release); }
    } stop{*this};
    helpers.reserve(m_workers.size());
    for (size_t i = 1; i < m_workers.size(); ++i) {
        try {
            helpers.emplace_back([this, i] { helperMain(m_workers[i]); });
        } catch (const std::system_error &) {
            break; // the threads that did start, and this one, share the work
        }
    }

    readPieces(m_workers[0]);
    if (!finishReading()) {
        rethrowFirstError();
        failEmptyList();
    }
    planRuns();
    m_phase.store(Phase::Writing, std::memory_order_release);

    writeRunsFromFront(write);
    const size_t backRuns = m_runs.size() - m_front;
    waitUntil([&] { return m_backRunsDone.load(std::memory_order_acquire) == backRuns; });
    rethrowFirstError();
    for (size_t i = m_front; i < m_runs.size(); ++i) {
        const Run &run = m_runs[i];
        if (run.output && run.outputEnd > run.outputBegin)
            write(std::string_view(run.output->data() + run.outputBegin, run.outputEnd - run.outputBegin));
    }
}

} // namespace

void streamAllowedIps(std::string_view text, int maxPrefix, const std::function<void(std::string_view)> &write, int threads)
{
    const size_t useful = std::clamp<size_t>(text.size() / kMinThreadBytes, 1, size_t(std::max(threads, 1)));
    StreamJob(text, maxPrefix, useful).run(write);
}

} // namespace CidrText
