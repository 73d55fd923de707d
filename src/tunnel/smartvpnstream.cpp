// The AllowedIPs value of a large list, read and written on several threads:
// each reads a part of the text, then each sorts and writes a run of buckets.

#include "smartvpn.h"

#include "allowedipstext.h"
#include "rangebuckets.h"

#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

using CidrText::Packed;
using CidrText::RangeBuckets;

namespace {

// Below this, a thread of its own costs more than reading the part saves.
constexpr qsizetype kMinPartBytes = qsizetype(1) << 20;
// Pieces handed to `write`: small enough to stay in cache, large enough to
// make few writes.
constexpr qsizetype kChunk = 128 * 1024;

// One thread's work: a part of the text to read, then a run of buckets
// (taken from every part) whose share of the value it writes.
struct Share {
    QByteArrayView text;
    std::optional<RangeBuckets> ranges;
    unsigned firstBucket = 0;
    unsigned endBucket = 0;
    // Everything below this address is covered by the buckets before firstBucket.
    qint64 cursor = 0;
    // The share's text, for every share but the first, which is streamed.
    QByteArray output;
    std::exception_ptr error;
};

// Gives each share about as much of the text as the others, each part ending
// right after a line feed (the last at the text's end), so that every line
// lies whole in one part.
void splitAtLines(QByteArrayView text, std::vector<Share> &shares)
{
    const qsizetype count = qsizetype(shares.size());
    qsizetype begin = 0;
    for (qsizetype i = 0; i < count; ++i) {
        qsizetype end = text.size();
        if (i + 1 < count) {
            end = std::max(begin, text.size() * (i + 1) / count);
            const void *lineFeed = std::memchr(text.data() + end, '\n', size_t(text.size() - end));
            end = lineFeed ? static_cast<const char *>(lineFeed) - text.data() + 1 : text.size();
        }
        shares[size_t(i)].text = text.sliced(begin, end - begin);
        begin = end;
    }
}

// Gives every share a run of buckets holding about as many ranges as the
// others, and the address below which the buckets before its run are
// covered: as no range reaches past its bucket, the last bucket with ranges
// tells.
void assignBuckets(std::vector<Share> &shares, std::span<const RangeBuckets *const> sources)
{
    std::array<size_t, RangeBuckets::kBuckets> counts{};
    size_t total = 0;
    for (unsigned bucket = 0; bucket < RangeBuckets::kBuckets; ++bucket) {
        for (const RangeBuckets *source : sources)
            counts[bucket] += source->isCovered(bucket) ? 1 : source->count(bucket);
        total += counts[bucket];
    }
    unsigned bucket = 0;
    size_t seen = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
        Share &share = shares[i];
        share.firstBucket = bucket;
        share.cursor = 0;
        for (unsigned before = bucket; before-- > 0;) {
            if (counts[before] == 0)
                continue;
            for (const RangeBuckets *source : sources)
                share.cursor = std::max(share.cursor, qint64(source->maxLast(before)) + 1);
            break;
        }
        const size_t wanted = i + 1 == shares.size() ? total : total * (i + 1) / shares.size();
        for (; bucket < RangeBuckets::kBuckets && (seen < wanted || i + 1 == shares.size()); ++bucket)
            seen += counts[bucket];
        share.endBucket = bucket;
    }
}

// Writes the share's part of the value: the gaps before each of its ranges,
// and for the last share the end of the value.
template<typename MakeRoom>
void writeShare(const Share &share, std::span<const RangeBuckets *const> sources, bool isLast, char *&out,
                char *&limit, MakeRoom &&makeRoom)
{
    CidrText::BucketSorter sorter;
    qint64 cursor = share.cursor;
    for (unsigned bucket = share.firstBucket; bucket < share.endBucket; ++bucket) {
        size_t count;
        if (const Packed *sorted = sorter.sort(sources, bucket, count))
            cursor = CidrText::writeGaps(sorted, count, cursor, out, limit, makeRoom);
    }
    if (isLast)
        CidrText::writeTail(cursor, out, limit, makeRoom);
}

// Writes the share into its own growing buffer.
void bufferShare(Share &share, std::span<const RangeBuckets *const> sources, bool isLast)
{
    // The value is usually shorter than the list it comes from.
    CidrText::writeGrowing<char>(share.output, share.text.size(), [&](char *&out, char *&limit, auto &makeRoom) {
        writeShare(share, sources, isLast, out, limit, makeRoom);
    });
}

// Hands the share to `write` in chunks as it is produced.
void streamShare(const Share &share, std::span<const RangeBuckets *const> sources, bool isLast,
                 const std::function<void(QByteArrayView)> &write)
{
    QByteArray chunk(kChunk + CidrText::kMaxRangeText, Qt::Uninitialized);
    char *begin = chunk.data();
    char *out = begin;
    char *limit = begin + kChunk;
    const auto flush = [&] {
        if (out != begin)
            write(QByteArrayView(begin, out - begin));
        out = begin;
    };
    writeShare(share, sources, isLast, out, limit, flush);
    flush();
}

// Runs `task(i)` for every share: the first on this thread, the others on
// threads of their own, or here after the first when no thread can be
// started. A task's exception is kept in its share.
template<typename Task>
void runEach(std::vector<Share> &shares, Task &&task)
{
    const auto run = [&](size_t index) {
        try {
            task(index);
        } catch (...) {
            shares[index].error = std::current_exception();
        }
    };
    std::vector<std::jthread> helpers;
    std::vector<size_t> leftOver;
    helpers.reserve(shares.size());
    leftOver.reserve(shares.size());
    for (size_t i = 1; i < shares.size(); ++i) {
        try {
            helpers.emplace_back(run, i);
        } catch (const std::system_error &) {
            leftOver.push_back(i);
        }
    }
    run(0);
    for (size_t i : leftOver)
        run(i);
}

void rethrowFirstError(const std::vector<Share> &shares)
{
    for (const Share &share : shares) {
        if (share.error)
            std::rethrow_exception(share.error);
    }
}

} // namespace

void SmartVpn::streamAllowedIps(QByteArrayView text, int maxPrefix, const std::function<void(QByteArrayView)> &write,
                                int threads)
{
    const qsizetype partCount = std::clamp<qsizetype>(text.size() / kMinPartBytes, 1, std::max(threads, 1));
    std::vector<Share> shares(static_cast<size_t>(partCount));
    splitAtLines(text, shares);

    // Every thread reads its part.
    runEach(shares, [&](size_t index) {
        Share &share = shares[index];
        share.ranges.emplace(CidrText::maxRangeCount(share.text.size()));
        CidrText::parseLines(share.text, maxPrefix, *share.ranges);
    });
    rethrowFirstError(shares);
    std::vector<const RangeBuckets *> sources;
    for (const Share &share : shares)
        sources.push_back(&*share.ranges);
    if (std::all_of(sources.cbegin(), sources.cend(), [](const RangeBuckets *r) { return r->isEmpty(); }))
        CidrText::failEmptyList();

    // Every thread writes its run of buckets: this one straight to `write`,
    // the others into their buffers, which follow in order.
    assignBuckets(shares, sources);
    runEach(shares, [&](size_t index) {
        const bool isLast = index + 1 == shares.size();
        if (index == 0)
            streamShare(shares[0], sources, isLast, write);
        else
            bufferShare(shares[index], sources, isLast);
    });
    rethrowFirstError(shares);
    for (size_t i = 1; i < shares.size(); ++i) {
        if (!shares[i].output.isEmpty())
            write(shares[i].output);
    }
}
