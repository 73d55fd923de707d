#pragma once

#include "cidrtext.h"

#include <array>

namespace CidrText {

// Sorts packed ranges by their first address (the order among equal first
// addresses is unspecified). Linear time: network lists run to millions of
// lines.
void sortByFirst(PackedList &ranges);

// A least-significant-digit radix sort over the three low bytes of the first
// address, for ranges that share its top byte: count with add(), then for
// each pass that orders() anything, startPass() and place() every range from
// the previous pass's output, in that order.
class LowByteSort
{
public:
    static constexpr int kPasses = 3;

    Q_ALWAYS_INLINE void add(Packed range)
    {
        for (int pass = 0; pass < kPasses; ++pass)
            ++m_counts[pass][digit(range, pass)];
    }
    // False when all `count` ranges share this pass's byte.
    bool orders(int pass, size_t count) const;
    void startPass(int pass);
    Q_ALWAYS_INLINE void place(int pass, Packed range, Packed *target)
    {
        target[m_counts[pass][digit(range, pass)]++] = range;
    }

private:
    static unsigned digit(Packed range, int pass) { return unsigned(range >> (32 + 8 * pass)) & 0xff; }

    std::array<std::array<quint32, 256>, kPasses> m_counts{};
};

// Sorts `count` ranges at `ranges` that share the top byte of their first
// address by the rest of it, using `spare` (room for `count`) as scratch.
void sortLowBytes(Packed *ranges, Packed *spare, size_t count);

// Below this many ranges a comparison sort wins over counting.
constexpr size_t kSmallSort = 64;

} // namespace CidrText
