#pragma once

#include "cidrtext.h"
#include "largememory.h"

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace CidrText {

// CIDR blocks collected straight into 256 buckets by the top byte of their
// address, so that the whole list is never sorted at once: each bucket is
// sorted on its own, in cache, and the buckets come out in address order.
// A bucket is a chain of fixed-size blocks taken from a pool that grows by
// slabs as needed; a block is kept in 32 bits (the address below the top
// byte, and the prefix length), which halves the memory a large list takes.
// A block as wide as a bucket or wider only marks the buckets it covers, so
// no stored block reaches past its bucket.
class RangeBuckets
{
public:
    static constexpr unsigned kBuckets = 256;

    // Room for about `expected` blocks before the pool grows; pages of it
    // that are never touched cost no memory on systems that commit on use.
    // A large pool comes in huge pages (largememory.h).
    explicit RangeBuckets(size_t expected = 0);

    // The block at `first` (host bits clear) with `hostBits` set below the
    // prefix of length `prefix`.
    TOVRA_ALWAYS_INLINE void add(std::uint32_t first, std::uint32_t /*hostBits*/, unsigned prefix)
    {
        const unsigned bucket = first >> 24;
        if (prefix <= 8) [[unlikely]] {
            coverBuckets(bucket, prefix);
            return;
        }
        Fill &fill = m_fill[bucket];
        if (fill.next == fill.end) [[unlikely]]
            startBlock(bucket);
        *fill.next++ = (first << 8) | prefix;
    }

    bool isEmpty() const;
    // Whether a block covers the whole bucket.
    bool isCovered(unsigned bucket) const { return m_covered[bucket]; }
    // The blocks stored in the bucket.
    size_t count(unsigned bucket) const;
    // The highest last address of the bucket's blocks; 0 for an empty
    // bucket. Reads the whole bucket.
    std::uint32_t maxLast(unsigned bucket) const;

    // A stored block as a range.
    static Packed rangeOf(unsigned bucket, std::uint32_t entry)
    {
        const std::uint32_t first = (bucket << 24) | (entry >> 8);
        return pack(first, first | std::uint32_t((std::uint64_t(1) << (32 - (entry & 0xff))) - 1));
    }

    // Calls `visit(std::uint32_t entry)` for each block stored in the bucket, in
    // the order added. Entries order as their blocks' first addresses do.
    template<typename Visit>
    void forEachEntry(unsigned bucket, Visit &&visit) const
    {
        const std::vector<std::uint32_t *> &blocks = m_blocks[bucket];
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::uint32_t *block = blocks[i];
            const std::uint32_t *end = i + 1 < blocks.size() ? block + kBlockSize : m_fill[bucket].next;
            for (const std::uint32_t *e = block; e != end; ++e)
                visit(*e);
        }
    }

private:
    // Entries: 1 KiB. A short list touches one block per bucket it uses.
    static constexpr size_t kBlockSize = 256;

    void coverBuckets(unsigned bucket, unsigned prefix);
    void startBlock(unsigned bucket);

    std::vector<LargeArray<std::uint32_t>> m_slabs;
    std::uint32_t *m_slabNext = nullptr; // the next free block of the newest slab
    std::uint32_t *m_slabEnd = nullptr;
    size_t m_nextSlabBlocks;
    size_t m_blocksUsed = 0;
    // Where a bucket's current block is filled up to, and where it ends:
    // side by side, so that adding a block reads one cache line.
    struct Fill {
        std::uint32_t *next = nullptr;
        std::uint32_t *end = nullptr;
    };
    std::array<Fill, kBuckets> m_fill{};
    std::array<bool, kBuckets> m_covered{};
    bool m_anyCovered = false;
    std::array<std::vector<std::uint32_t *>, kBuckets> m_blocks; // each bucket's blocks, in order
};

// Sorts one bucket at a time, gathered from one or more collections (the
// parts of a text read apart), reusing its scratch space between buckets.
class BucketSorter
{
public:
    // The ranges of `bucket` from all `sources`, sorted by first address, and
    // their number in `count`; null when there are none. A covered bucket
    // gives the one range of the whole bucket. Valid until the next call.
    const Packed *sort(std::span<const RangeBuckets *const> sources, unsigned bucket, size_t &count);

private:
    Packed m_wholeBucket = 0;
    std::vector<std::uint32_t> m_first;
    std::vector<std::uint32_t> m_second;
    std::vector<Packed> m_ranges;
};

} // namespace CidrText
