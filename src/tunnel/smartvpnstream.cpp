// The AllowedIPs value of a large list, read and written on several threads.

#include "smartvpn.h"

#include "allowedipstext.h"
#include "rangebuckets.h"

#include <barrier>
#include <cstring>
#include <exception>
#include <optional>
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

// `count` parts of the text that end right after a line feed (the last one
// at the text's end), so that every line lies whole in one part.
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
    QByteArray &result = share.output;
    // The value is usually shorter than the list it comes from.
    result.resize(share.text.size() + 4 * CidrText::kMaxRangeText);
    char *begin = result.data();
    char *out = begin;
    char *limit = begin + result.size() - CidrText::kMaxRangeText;
    writeShare(share, sources, isLast, out, limit, [&] {
        const qsizetype used = out - begin;
        result.resize(result.size() * 2);
        begin = result.data();
        out = begin + used;
        limit = begin + result.size() - CidrText::kMaxRangeText;
    });
    result.resize(out - begin);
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

} // namespace

void SmartVpn::streamAllowedIps(QByteArrayView text, int maxPrefix, const std::function<void(QByteArrayView)> &write,
                                int threads)
{
    const qsizetype partCount = std::clamp<qsizetype>(text.size() / kMinPartBytes, 1, std::max(threads, 1));
    std::vector<Share> shares(static_cast<size_t>(partCount));
    splitAtLines(text, shares);
    std::vector<const RangeBuckets *> sources(shares.size());
    bool failed = false;
    bool empty = false;

    // Every thread reads its part; once all have, the last to finish hands
    // out the buckets, and every thread writes its share of the value.
    std::barrier partsRead(partCount, [&]() noexcept {
        for (size_t i = 0; i < shares.size(); ++i) {
            failed = failed || shares[i].error;
            sources[i] = shares[i].ranges ? &*shares[i].ranges : nullptr;
        }
        if (failed)
            return;
        empty = std::all_of(sources.cbegin(), sources.cend(), [](const RangeBuckets *r) { return r->isEmpty(); });
        if (!empty)
            assignBuckets(shares, sources);
    });
    const auto work = [&](size_t index) {
        Share &share = shares[index];
        try {
            share.ranges.emplace(CidrText::maxRangeCount(share.text.size()));
            CidrText::parseLines(share.text, maxPrefix, *share.ranges);
        } catch (...) {
            share.error = std::current_exception();
        }
        partsRead.arrive_and_wait();
        if (failed || empty || index == 0)
            return;
        try {
            bufferShare(share, sources, index + 1 == shares.size());
        } catch (...) {
            share.error = std::current_exception();
        }
    };

    std::vector<std::jthread> helpers;
    helpers.reserve(shares.size() - 1);
    for (size_t i = 1; i < shares.size(); ++i)
        helpers.emplace_back(work, i);
    work(0);
    if (!failed && !empty) {
        try {
            streamShare(shares[0], sources, shares.size() == 1, write);
        } catch (...) {
            shares[0].error = std::current_exception();
        }
    }
    helpers.clear(); // joins
    for (const Share &share : shares) {
        if (share.error)
            std::rethrow_exception(share.error);
    }
    if (empty)
        CidrText::failEmptyList();
    for (size_t i = 1; i < shares.size(); ++i) {
        if (!shares[i].output.isEmpty())
            write(shares[i].output);
    }
}
