#pragma once

// Reading and writing IPv4 CIDR text at the speed of a byte scan. These are
// the hot loops behind SmartVpn and tovractl: a network list has tens of
// thousands of lines and users hand in far larger ones, and it is read on the
// UI thread. Plain C++ with the standard library only, so that a command-line
// tool can use it without loading Qt.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define TOVRA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TOVRA_ALWAYS_INLINE inline
#endif

namespace CidrText {

// An address range packed into one integer: the first address in the high
// half and the last in the low half, so that sorting the integers sorts the
// ranges by their first address.
using Packed = std::uint64_t;

constexpr Packed pack(std::uint32_t first, std::uint32_t last) { return (Packed(first) << 32) | last; }
constexpr std::uint32_t firstOf(Packed range) { return std::uint32_t(range >> 32); }
constexpr std::uint32_t lastOf(Packed range) { return std::uint32_t(range); }

// A vector whose resize() leaves new elements uninitialised: the parser sizes
// its output for the most lines the text can hold and fills only some.
template<typename T>
struct UninitializedAllocator : std::allocator<T> {
    template<typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template<typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template<typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using PackedList = std::vector<Packed, UninitializedAllocator<Packed>>;

constexpr std::int64_t kAddressCount = std::int64_t(1) << 32;
constexpr std::int64_t kLastAddress = kAddressCount - 1;

class RangeBuckets;

// The most ranges a text of `length` characters can hold: a network line
// takes at least nine characters and a line feed.
constexpr size_t maxRangeCount(size_t length)
{
    return length / 10 + 1;
}

// Appends the range of every line of `text` that is an IPv4 network in CIDR
// notation ("a.b.c.d/p", white space around it allowed, leading zeros
// allowed) to `out`, in line order. Lines that are not, whose octets are above
// 255 or whose prefix length is above `maxPrefixLength` (or 32) are skipped.
// Host bits are cleared. Bytes are read as UTF-8, char16_t as UTF-16.
void parseLines(std::string_view text, int maxPrefixLength, PackedList &out);
void parseLines(std::u16string_view text, int maxPrefixLength, PackedList &out);
// The same into buckets, which need room for maxRangeCount(text.size()).
void parseLines(std::string_view text, int maxPrefixLength, RangeBuckets &out);
void parseLines(std::u16string_view text, int maxPrefixLength, RangeBuckets &out);

// Room a writer keeps free before each range: writeBlocks() produces at most
// 62 blocks of at most "255.255.255.255/32," each, and a little more is left
// for what follows the last range.
constexpr std::ptrdiff_t kMaxRangeText = 62 * 19 + 64;

namespace detail {

template<typename Char>
struct OctetTable {
    Char text[256][4] = {};
    std::uint8_t length[256] = {};

    constexpr OctetTable()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100)
                text[v][n++] = Char('0' + v / 100);
            if (v >= 10)
                text[v][n++] = Char('0' + v / 10 % 10);
            text[v][n++] = Char('0' + v % 10);
            length[v] = std::uint8_t(n);
        }
    }
};

template<typename Char>
inline constexpr OctetTable<Char> kOctets{};

// Writes one octet in decimal. Always stores four characters and advances by
// the octet's length, so callers need a few characters of room beyond it.
template<typename Char>
inline Char *writeOctet(Char *out, std::uint32_t value)
{
    std::memcpy(out, kOctets<Char>.text[value], sizeof(Char) * 4);
    return out + kOctets<Char>.length[value];
}

} // namespace detail

// Writes "a.b.c.d/p," for the block at `address` with prefix length `prefix`.
template<typename Char>
inline Char *writeBlock(Char *out, std::uint32_t address, int prefix)
{
    out = detail::writeOctet(out, address >> 24);
    *out++ = Char('.');
    out = detail::writeOctet(out, (address >> 16) & 0xff);
    *out++ = Char('.');
    out = detail::writeOctet(out, (address >> 8) & 0xff);
    *out++ = Char('.');
    out = detail::writeOctet(out, address & 0xff);
    *out++ = Char('/');
    if (prefix >= 10)
        *out++ = Char('0' + prefix / 10);
    *out++ = Char('0' + prefix % 10);
    *out++ = Char(',');
    return out;
}

// Calls `block(address, prefix)` for the fewest aligned CIDR blocks that cover
// first..last exactly, in ascending order. Nothing for first > last.
template<typename Block>
inline void forEachBlock(std::int64_t first, std::int64_t last, Block &&block)
{
    for (std::int64_t a = first; a <= last;) {
        // The largest block that starts at `a` is limited by the alignment
        // of `a` and by what is left of the range.
        const std::uint64_t alignment = a == 0 ? std::uint64_t(kAddressCount) : (std::uint64_t(a) & (~std::uint64_t(a) + 1));
        const std::uint64_t fit = std::bit_floor(std::uint64_t(last - a + 1));
        const std::uint64_t size = std::min(alignment, fit);
        block(std::uint32_t(a), 32 - std::countr_zero(size));
        a += std::int64_t(size);
    }
}

// Writes the blocks of first..last, each followed by ','. `out` needs
// kMaxRangeText characters of room.
template<typename Char>
inline Char *writeBlocks(Char *out, std::int64_t first, std::int64_t last)
{
    forEachBlock(first, last, [&out](std::uint32_t address, int prefix) { out = writeBlock(out, address, prefix); });
    return out;
}

} // namespace CidrText
