#pragma once

// The pieces every writer of the AllowedIPs value shares: the blocks of the
// gaps left by sorted ranges, the end of the value, and the error for a list
// without networks.

#include "cidrtext.h"
#include "rangebuckets.h"

#include <algorithm>
#include <span>

namespace CidrText {

inline constexpr char kIpv6Halves[] = "::/1,8000::/1";

// Writes the blocks of the gaps that `count` ranges sorted by first address
// leave above `cursor`, the address below which everything is covered, and
// returns the cursor after them. Whenever `out` passes `limit`, `makeRoom`
// must move them so that kMaxRangeText characters fit after `out`.
template<typename Char, typename MakeRoom>
qint64 writeGaps(const Packed *sorted, size_t count, qint64 cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
{
    for (const Packed *r = sorted; r != sorted + count; ++r) {
        const qint64 first = firstOf(*r);
        if (first > cursor) {
            if (out > limit)
                makeRoom();
            out = writeBlocks(out, cursor, first - 1);
        }
        cursor = std::max(cursor, qint64(lastOf(*r)) + 1);
    }
    return cursor;
}

// Writes the gap above the last range and both IPv6 halves.
template<typename Char, typename MakeRoom>
void writeTail(qint64 cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
{
    if (out > limit)
        makeRoom();
    if (cursor <= kLastAddress)
        out = writeBlocks(out, cursor, kLastAddress);
    for (size_t i = 0; i + 1 < sizeof kIpv6Halves; ++i)
        *out++ = Char(kIpv6Halves[i]);
}

// Writes the gaps that the ranges of buckets firstBucket..endBucket - 1,
// gathered from `sources`, leave above `cursor`, and when the run ends with
// the last bucket the end of the value; returns the cursor after the run.
// `out`, `limit` and `makeRoom` are as writeGaps() takes them.
template<typename Char, typename MakeRoom>
qint64 writeBuckets(std::span<const RangeBuckets *const> sources, unsigned firstBucket, unsigned endBucket,
                    qint64 cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
{
    BucketSorter sorter;
    for (unsigned bucket = firstBucket; bucket < endBucket; ++bucket) {
        size_t count;
        if (const Packed *sorted = sorter.sort(sources, bucket, count))
            cursor = writeGaps(sorted, count, cursor, out, limit, makeRoom);
    }
    if (endBucket == RangeBuckets::kBuckets)
        writeTail(cursor, out, limit, makeRoom);
    return cursor;
}

// Lets `write(out, limit, makeRoom)` (as writeGaps() takes them) fill
// `result`, a QString or a QByteArray of `Char`s, sized first for about
// `expected` characters and doubled whenever it runs short; leaves `result`
// as long as what was written.
template<typename Char, typename Result, typename Write>
void writeGrowing(Result &result, qsizetype expected, Write &&write)
{
    result.resize(expected + 4 * kMaxRangeText);
    Char *begin = reinterpret_cast<Char *>(result.data());
    Char *out = begin;
    Char *limit = begin + result.size() - kMaxRangeText;
    auto makeRoom = [&] {
        const qsizetype used = out - begin;
        result.resize(result.size() * 2);
        begin = reinterpret_cast<Char *>(result.data());
        out = begin + used;
        limit = begin + result.size() - kMaxRangeText;
    };
    write(out, limit, makeRoom);
    result.resize(out - begin);
}

// Throws the error for a list that holds no network: routing everything
// around the tunnel is never meant.
[[noreturn]] void failEmptyList();

} // namespace CidrText
