#pragma once

// The pieces every writer of the AllowedIPs value shares: the blocks of the
// gaps left by sorted ranges, the end of the value, and the error for a list
// without networks. Templates over the character type and the string the
// value goes into, so that the Qt face writes straight into a QString.

#include "cidrtext.h"
#include "rangebuckets.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace CidrText {

inline constexpr char kIpv6Halves[] = "::/1,8000::/1";

// Writes the blocks of the gaps that `count` ranges sorted by first address
// leave above `cursor`, the address below which everything is covered, and
// returns the cursor after them. Whenever `out` passes `limit`, `makeRoom`
// must move them so that kMaxRangeText characters fit after `out`.
template<typename Char, typename MakeRoom>
std::int64_t writeGaps(const Packed *sorted, size_t count, std::int64_t cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
{
    for (const Packed *r = sorted; r != sorted + count; ++r) {
        const std::int64_t first = firstOf(*r);
        if (first > cursor) {
            if (out > limit)
                makeRoom();
            out = writeBlocks(out, cursor, first - 1);
        }
        cursor = std::max(cursor, std::int64_t(lastOf(*r)) + 1);
    }
    return cursor;
}

// Writes the gap above the last range and both IPv6 halves.
template<typename Char, typename MakeRoom>
void writeTail(std::int64_t cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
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
std::int64_t writeBuckets(std::span<const RangeBuckets *const> sources, unsigned firstBucket, unsigned endBucket,
                    std::int64_t cursor, Char *&out, Char *&limit, MakeRoom &makeRoom)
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

// Lets `write(out, limit, makeRoom)` (as writeGaps() takes them) append to
// `result`, a string of `Char`s with resize(), data() and size(), grown first
// by about `expected` characters and doubled whenever it runs short; leaves
// `result` as long as what it held and what was written.
template<typename Char, typename Result, typename Write>
void writeGrowing(Result &result, std::ptrdiff_t expected, Write &&write)
{
    const std::ptrdiff_t kept = std::ptrdiff_t(result.size());
    result.resize(decltype(result.size())(kept + expected + 4 * kMaxRangeText));
    Char *begin = reinterpret_cast<Char *>(result.data());
    Char *out = begin + kept;
    Char *limit = begin + result.size() - kMaxRangeText;
    auto makeRoom = [&] {
        const std::ptrdiff_t used = out - begin;
        result.resize(result.size() * 2);
        begin = reinterpret_cast<Char *>(result.data());
        out = begin + used;
        limit = begin + result.size() - kMaxRangeText;
    };
    write(out, limit, makeRoom);
    result.resize(decltype(result.size())(out - begin));
}

// Throws EmptyListError: routing everything around the tunnel is never meant.
[[noreturn]] void failEmptyList();

// The networks of `text` (UTF-8 or UTF-16) with a prefix length up to
// `maxPrefix`, in buckets that come out sorted. Throws EmptyListError when
// there are none.
template<typename Text>
RangeBuckets bypassRanges(Text text, int maxPrefix)
{
    RangeBuckets ranges(maxRangeCount(text.size()));
    parseLines(text, maxPrefix, ranges);
    if (ranges.isEmpty())
        failEmptyList();
    return ranges;
}

// Writes the AllowedIPs value of `text` into `result`, a string of `Char`s
// as writeGrowing() takes it. Throws EmptyListError when the list holds no
// network.
template<typename Char, typename Result, typename Text>
void writeAllowedIps(Result &result, Text text, int maxPrefix)
{
    const RangeBuckets ranges = bypassRanges(text, maxPrefix);
    // The value is usually about as long as the list; more costs a regrowth.
    const RangeBuckets *const sources = &ranges;
    writeGrowing<Char>(result, std::ptrdiff_t(text.size()), [&](Char *&out, Char *&limit, auto &makeRoom) {
        writeBuckets(std::span(&sources, 1), 0, RangeBuckets::kBuckets, 0, out, limit, makeRoom);
    });
}

} // namespace CidrText
