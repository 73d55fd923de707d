#include "rangebuckets.h"

#include "rangesort.h"

#include <algorithm>

namespace CidrText {

RangeBuckets::RangeBuckets(size_t expected)
    // Every bucket may leave one block partly filled.
    : m_nextSlabBlocks(expected / kBlockSize + kBuckets)
{
}

void RangeBuckets::coverBuckets(unsigned bucket, unsigned prefix)
{
    // A CIDR block of prefix length 8 or less is 2^(8 - prefix) whole
    // buckets from an aligned one.
    const unsigned last = bucket + (1u << (8 - prefix)) - 1;
    for (unsigned b = bucket; b <= last; ++b)
        m_covered[b] = true;
    m_anyCovered = true;
}

void RangeBuckets::startBlock(unsigned bucket)
{
    if (m_slabNext == m_slabEnd) {
        // Slabs grow with what was used, so a list far longer than expected
        // takes few of them.
        const size_t blocks = std::max(m_nextSlabBlocks, m_blocksUsed / 2);
        m_slabs.push_back(allocateLarge<std::uint32_t>(blocks * kBlockSize));
        m_slabNext = m_slabs.back().get();
        m_slabEnd = m_slabNext + blocks * kBlockSize;
        m_nextSlabBlocks = kBuckets;
    }
    std::uint32_t *block = m_slabNext;
    m_slabNext += kBlockSize;
    ++m_blocksUsed;
    m_blocks[bucket].push_back(block);
    m_fill[bucket] = {block, block + kBlockSize};
}

bool RangeBuckets::isEmpty() const
{
    return m_blocksUsed == 0 && !m_anyCovered;
}

size_t RangeBuckets::count(unsigned bucket) const
{
    const std::vector<std::uint32_t *> &blocks = m_blocks[bucket];
    if (blocks.empty())
        return 0;
    return (blocks.size() - 1) * kBlockSize + size_t(kBlockSize - (m_fill[bucket].end - m_fill[bucket].next));
}

std::uint32_t RangeBuckets::maxLast(unsigned bucket) const
{
    if (m_covered[bucket])
        return (bucket << 24) | 0xffffffu;
    std::uint32_t highest = 0;
    forEachEntry(bucket, [&](std::uint32_t entry) { highest = std::max(highest, lastOf(rangeOf(bucket, entry))); });
    return highest;
}

const Packed *BucketSorter::sort(std::span<const RangeBuckets *const> sources, unsigned bucket, size_t &count)
{
    count = 0;
    if (std::any_of(sources.begin(), sources.end(), [bucket](const RangeBuckets *r) { return r->isCovered(bucket); })) {
        m_wholeBucket = pack(bucket << 24, (bucket << 24) | 0xffffffu);
        count = 1;
        return &m_wholeBucket;
    }
    for (const RangeBuckets *source : sources)
        count += source->count(bucket);
    if (count == 0)
        return nullptr;
    if (m_first.size() < count) {
        m_first.resize(count);
        m_second.resize(count);
        m_ranges.resize(count);
    }
    const auto forEachEntry = [&](auto &&visit) {
        for (const RangeBuckets *source : sources)
            source->forEachEntry(bucket, visit);
    };
    const auto ranges = [&](const std::uint32_t *entries) {
        std::transform(entries, entries + count, m_ranges.begin(),
                       [bucket](std::uint32_t entry) { return RangeBuckets::rangeOf(bucket, entry); });
        return m_ranges.data();
    };
    const auto copyOut = [&] {
        std::uint32_t *out = m_first.data();
        forEachEntry([&out](std::uint32_t e) { *out++ = e; });
        return m_first.data();
    };

    // One pass over the blocks counts the digits and sees whether the
    // bucket is in order already, as lists often are. The entries sort by
    // the address above their prefix byte.
    LowByteSort<std::uint32_t, 8> sort;
    bool sorted = true;
    std::uint32_t previous = 0;
    forEachEntry([&](std::uint32_t e) {
        sort.add(e);
        sorted &= previous <= e;
        previous = e;
    });
    if (sorted)
        return ranges(copyOut());
    if (count < kSmallSort) {
        std::sort(copyOut(), m_first.data() + count);
        return ranges(m_first.data());
    }

    // The first pass reads straight from the blocks; the others ping-pong
    // between the two arrays.
    const std::uint32_t *source = nullptr;
    std::uint32_t *target = m_first.data();
    for (int pass = 0; pass < LowByteSort<std::uint32_t, 8>::kPasses; ++pass) {
        if (!sort.orders(pass, count))
            continue;
        sort.startPass(pass);
        if (source)
            std::for_each(source, source + count, [&](std::uint32_t e) { sort.place(pass, e, target); });
        else
            forEachEntry([&](std::uint32_t e) { sort.place(pass, e, target); });
        source = target;
        target = target == m_first.data() ? m_second.data() : m_first.data();
    }
    // No byte told the entries apart: they share their first address, and
    // any order is sorted.
    return ranges(source ? source : copyOut());
}

} // namespace CidrText
