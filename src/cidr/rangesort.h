#pragma once

#include "cidrtext.h"

#include <algorithm>
#include <array>
#include <utility>

namespace CidrText {

// Sorts packed ranges by their first address (the order among equal first
// addresses is unspecified). Linear time: network lists run to millions of
// lines.
void sortByFirst(PackedList &ranges);

// A least-significant-digit radix sort over the three bytes of `Key` above
// its lowest `Shift` bits, for keys that agree in everything above those:
// count with add(), then for each pass that orders() anything, startPass()
// and place() every key from the previous pass's output, in that order.
template<typename Key, int Shift>
class LowByteSort
{
public:
    static constexpr int kPasses = 3;

    TOVRA_ALWAYS_INLINE void add(Key key)
    {
        for (int pass = 0; pass < kPasses; ++pass)
            ++m_counts[pass][digit(key, pass)];
    }
    // False when all `count` keys share this pass's byte.
    bool orders(int pass, size_t count) const
    {
        const auto &counts = m_counts[size_t(pass)];
        return std::find(counts.begin(), counts.end(), std::uint32_t(count)) == counts.end();
    }
    void startPass(int pass)
    {
        std::uint32_t offset = 0;
        for (std::uint32_t &count : m_counts[size_t(pass)])
            offset += std::exchange(count, offset);
    }
    TOVRA_ALWAYS_INLINE void place(int pass, Key key, Key *target)
    {
        target[m_counts[pass][digit(key, pass)]++] = key;
    }

private:
    static unsigned digit(Key key, int pass) { return unsigned(key >> (Shift + 8 * pass)) & 0xff; }

    std::array<std::array<std::uint32_t, 256>, kPasses> m_counts{};
};

// Packed ranges sharing the top byte of their first address, by the rest of it.
using PackedLowByteSort = LowByteSort<Packed, 32>;

// Sorts `count` ranges at `ranges` that share the top byte of their first
// address by the rest of it, using `spare` (room for `count`) as scratch.
void sortLowBytes(Packed *ranges, Packed *spare, size_t count);

// Below this many ranges a comparison sort wins over counting.
constexpr size_t kSmallSort = 64;

} // namespace CidrText
