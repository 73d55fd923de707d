#include "rangebuckets.h"

#include "rangesort.h"

#include <algorithm>
#include <stdexcept>

namespace CidrText {

RangeBuckets::RangeBuckets(size_t capacity)
    // Every bucket may leave one block partly filled.
    : m_pool(std::make_unique_for_overwrite<Packed[]>((capacity / kBlockSize + kBuckets) * kBlockSize))
    , m_blockCount(capacity / kBlockSize + kBuckets)
{
}

void RangeBuckets::startBlock(unsigned bucket)
{
    // The pool holds enough blocks for the capacity given; more ranges than
    // that are a caller's error, never a write past the pool.
    if (m_blocksUsed == m_blockCount) [[unlikely]]
        throw std::length_error("RangeBuckets: more ranges than its capacity");
    Packed *block = m_pool.get() + m_blocksUsed * kBlockSize;
    m_blocks[bucket].push_back(quint32(m_blocksUsed++));
    m_next[bucket] = block;
    m_blockEnd[bucket] = block + kBlockSize;
}

bool RangeBuckets::isEmpty() const
{
    return m_blocksUsed == 0;
}

const Packed *RangeBuckets::sortedBucket(unsigned bucket, std::vector<Packed> &first, std::vector<Packed> &second,
                                         size_t &count) const
{
    const std::vector<quint32> &blocks = m_blocks[bucket];
    count = 0;
    if (blocks.empty())
        return nullptr;
    count = (blocks.size() - 1) * kBlockSize + size_t(kBlockSize - (m_blockEnd[bucket] - m_next[bucket]));
    if (first.size() < count) {
        first.resize(count);
        second.resize(count);
    }
    const auto forEachRange = [&](auto &&visit) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Packed *block = m_pool.get() + size_t(blocks[i]) * kBlockSize;
            const Packed *end = block + (i + 1 < blocks.size() ? kBlockSize : count - i * kBlockSize);
            for (const Packed *r = block; r != end; ++r)
                visit(*r);
        }
    };
    const auto copyOut = [&] {
        Packed *out = first.data();
        forEachRange([&out](Packed r) { *out++ = r; });
        return first.data();
    };

    // One pass over the blocks counts the digits and sees whether the
    // bucket is in order already, as lists often are.
    LowByteSort sort;
    bool sorted = true;
    Packed previous = 0;
    forEachRange([&](Packed r) {
        sort.add(r);
        sorted &= previous <= r;
        previous = r;
    });
    if (sorted)
        return copyOut();
    if (count < kSmallSort) {
        std::sort(copyOut(), first.data() + count);
        return first.data();
    }

    // The first pass reads straight from the blocks; the others ping-pong
    // between the two arrays.
    const Packed *source = nullptr;
    Packed *target = first.data();
    for (int pass = 0; pass < LowByteSort::kPasses; ++pass) {
        if (!sort.orders(pass, count))
            continue;
        sort.startPass(pass);
        if (source)
            std::for_each(source, source + count, [&](Packed r) { sort.place(pass, r, target); });
        else
            forEachRange([&](Packed r) { sort.place(pass, r, target); });
        source = target;
        target = target == first.data() ? second.data() : first.data();
    }
    // No byte told the ranges apart: they share their first address, and
    // any order is sorted.
    return source ? source : copyOut();
}

} // namespace CidrText
