/*
 * Sorts packed ranges by first address: one split by top byte, then a radix sort of each part on
 * the other three bytes, with std::sort for short input and nothing done when already sorted.
 */
#include "rangesort.h"

#include <algorithm>
#include <memory>

namespace CidrText {

void sortLowBytes(Packed *ranges, Packed *spare, size_t count)
{
    if (std::is_sorted(ranges, ranges + count))
        return;
    if (count < kSmallSort) {
        std::sort(ranges, ranges + count);
        return;
    }
    PackedLowByteSort sort;
    for (size_t i = 0; i < count; ++i)
        sort.add(ranges[i]);
    Packed *source = ranges;
    Packed *target = spare;
    for (int pass = 0; pass < PackedLowByteSort::kPasses; ++pass) {
        if (!sort.orders(pass, count))
            continue;
        sort.startPass(pass);
        for (size_t i = 0; i < count; ++i)
            sort.place(pass, source[i], target);
        std::swap(source, target);
    }
    // After an odd number of passes the result lies in spare.
    if (source != ranges)
        std::copy(source, source + count, ranges);
}

void sortByFirst(PackedList &ranges)
{
    const size_t n = ranges.size();
    if (std::is_sorted(ranges.begin(), ranges.end()))
        return;
    if (n < 8 * kSmallSort) {
        std::sort(ranges.begin(), ranges.end());
        return;
    }

    // Split by the top byte of the first address into a spare array, then
    // sort every part by the lower bytes, in cache, and move it back.
    std::array<size_t, 257> start{};
    // Counts go one slot up, so the sums below turn start[b] into where part b begins: just three
    // ranges under byte 10 and two under 11 give start[10] = 0, start[11] = 3, start[12] = 5.
    for (Packed r : ranges)
        ++start[(r >> 56) + 1];
    for (unsigned b = 0; b < 256; ++b)
        start[b + 1] += start[b];
    auto split = std::make_unique_for_overwrite<Packed[]>(n);
    std::array<size_t, 256> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (Packed r : ranges)
        split[next[r >> 56]++] = r;
    for (unsigned b = 0; b < 256; ++b) {
        Packed *part = split.get() + start[b];
        const size_t count = start[b + 1] - start[b];
        // This part's slots in ranges serve as scratch: split already holds every range.
        sortLowBytes(part, ranges.data() + start[b], count);
        std::copy(part, part + count, ranges.data() + start[b]);
    }
}

} // namespace CidrText
