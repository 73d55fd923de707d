#pragma once

#include "cidrtext.h"

#include <array>
#include <memory>
#include <vector>

namespace CidrText {

// Ranges collected straight into 256 buckets by the top byte of their first
// address, so that the whole list is never sorted at once: each bucket is
// sorted on its own, in cache, and the buckets come out in address order.
// A bucket is a chain of fixed-size blocks taken from one pool.
class RangeBuckets
{
public:
    // Room for up to `capacity` ranges.
    explicit RangeBuckets(size_t capacity);

    Q_ALWAYS_INLINE void add(Packed range)
    {
        const unsigned bucket = firstOf(range) >> 24;
        if (m_next[bucket] == m_blockEnd[bucket]) [[unlikely]]
            startBlock(bucket);
        *m_next[bucket]++ = range;
    }

    bool isEmpty() const;

    // Calls `visit(const Packed *ranges, size_t count)` once per non-empty
    // bucket, in address order, with the bucket's ranges sorted by first
    // address.
    template<typename Visit>
    void forEachSortedBucket(Visit &&visit)
    {
        std::vector<Packed> first;
        std::vector<Packed> second;
        for (unsigned bucket = 0; bucket < kBuckets; ++bucket) {
            size_t count;
            if (const Packed *sorted = sortedBucket(bucket, first, second, count))
                visit(sorted, count);
        }
    }

private:
    static constexpr unsigned kBuckets = 256;
    static constexpr size_t kBlockSize = 512; // ranges: 4 KiB

    void startBlock(unsigned bucket);
    // A bucket's ranges, sorted, in `first` or `second` (which grow as
    // needed); null for an empty bucket.
    const Packed *sortedBucket(unsigned bucket, std::vector<Packed> &first, std::vector<Packed> &second, size_t &count) const;

    std::unique_ptr<Packed[]> m_pool;
    size_t m_blockCount = 0;
    size_t m_blocksUsed = 0;
    std::array<Packed *, kBuckets> m_next{};
    std::array<Packed *, kBuckets> m_blockEnd{};
    std::array<std::vector<quint32>, kBuckets> m_blocks; // pool block numbers, in order
};

} // namespace CidrText
