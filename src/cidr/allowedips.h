#pragma once

// The AllowedIPs value of a network list: the networks of the list bypass the
// tunnel and everything else enters it, so the value is the list's complement
// over the IPv4 space, written as the fewest aligned CIDR blocks, then both
// halves of the IPv6 space. Plain C++ with the standard library only: the
// client's SmartVpn is a Qt face over these, and tovractl uses them as they
// are, so that it starts like any small tool.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CidrText {

// An IPv4 address range, both ends inclusive. 64-bit so that last + 1 and the
// size of the whole space (2^32) cannot overflow.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;

    friend bool operator==(const Range &, const Range &) = default;
};

// A list that holds no network: the value would route everything around the
// tunnel, which is never meant.
class EmptyListError : public std::runtime_error
{
public:
    EmptyListError();
};

// The ranges of the text's CIDR lines in line order, duplicates kept. Lines
// that are not networks are skipped silently. Bytes are read as UTF-8.
std::vector<Range> parseCidrs(std::string_view text, int maxPrefixLength = 32);
std::vector<Range> parseCidrs(std::u16string_view text, int maxPrefixLength = 32);

// Sorted, disjoint, non-adjacent ranges covering the same addresses.
std::vector<Range> mergeRanges(std::vector<Range> ranges);
// The gaps between and around merged ranges, sorted.
std::vector<Range> complementRanges(const std::vector<Range> &merged);
// The fewest aligned CIDR blocks that cover first..last exactly, ascending.
// Nothing when first > last or either end lies outside the IPv4 space.
std::vector<std::string> rangeToCidrs(std::int64_t first, std::int64_t last);

// The AllowedIPs value: the complement's blocks, then "::/1" and "8000::/1",
// joined by ",". Throws EmptyListError when the list holds no network.
std::string buildAllowedIps(std::string_view text, int maxPrefix);
std::u16string buildAllowedIps(std::u16string_view text, int maxPrefix);

// The same value handed to `write` in pieces, in order, for values too large
// to hold whole (command-line use on huge lists). Large texts are read and
// written on up to `threads` threads; `write` is called on the calling
// thread only, and what it throws ends the work and comes out of here.
void streamAllowedIps(std::string_view text, int maxPrefix, const std::function<void(std::string_view)> &write,
                      int threads = 1);

} // namespace CidrText
