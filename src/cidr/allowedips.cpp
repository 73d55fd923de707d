/*
 * Turns text with one network per line into the AllowedIPs value, and offers the steps on the way
 * as separate functions. Parsing collects packed ranges and widens them to Range; merging sorts
 * and joins them, the complement walks the merged list for its gaps, and each gap can be cut into
 * CIDR blocks. The complement relies on the order that merging establishes. Building the whole
 * value does not pass through these functions but hands the text straight to the shared writer,
 * once for bytes and once for UTF-16.
 */
#include "allowedips.h"

#include "allowedipstext.h"
#include "cidrtext.h"
#include "rangesort.h"

#include <algorithm>

namespace CidrText {

namespace {

// Merges sorted packed ranges in place: overlapping and touching ranges
// become one.
void mergeSorted(PackedList &ranges)
{
    if (ranges.empty())
        return;
    // Writing in place is possible because a slot is filled only after its range has been read.
    // The loop meets the first range again, which merely joins with itself.
    Packed *kept = ranges.data();
    std::uint32_t first = firstOf(*kept);
    std::uint32_t last = lastOf(*kept);
    for (const Packed r : ranges) {
        // Compared in 64 bits, as 4294967295 + 1 would wrap to 0 in 32. After 10..19, a range from
        // 20 touches and is joined, while one from 21 starts a new range.
        if (std::int64_t(firstOf(r)) > std::int64_t(last) + 1) {
            *kept++ = pack(first, last);
            first = firstOf(r);
            last = lastOf(r);
        } else {
            last = std::max(last, lastOf(r));
        }
    }
    *kept++ = pack(first, last);
    ranges.resize(size_t(kept - ranges.data()));
}

std::vector<Range> toRanges(const PackedList &ranges)
{
    std::vector<Range> result(ranges.size());
    std::transform(ranges.cbegin(), ranges.cend(), result.begin(), [](Packed r) { return Range{firstOf(r), lastOf(r)}; });
    return result;
}

template<typename Text>
std::vector<Range> parseToRanges(Text text, int maxPrefixLength)
{
    PackedList ranges;
    parseLines(text, maxPrefixLength, ranges);
    return toRanges(ranges);
}

bool inAddressSpace(const Range &r)
{
    return r.first >= 0 && r.first <= r.last && r.last <= kLastAddress;
}

} // namespace

EmptyListError::EmptyListError()
    : std::runtime_error("Empty RU CIDR list")
{
}

// The streaming code calls this too when its threads found no range.
void failEmptyList()
{
    throw EmptyListError();
}

std::vector<Range> parseCidrs(std::string_view text, int maxPrefixLength)
{
    return parseToRanges(text, maxPrefixLength);
}

std::vector<Range> parseCidrs(std::u16string_view text, int maxPrefixLength)
{
    return parseToRanges(text, maxPrefixLength);
}

std::vector<Range> mergeRanges(std::vector<Range> ranges)
{
    // pack() takes 32-bit ends, so a single range that is reversed or outside the IPv4 space sends
    // the whole list the plain way.
    if (std::all_of(ranges.cbegin(), ranges.cend(), inAddressSpace)) {
        // The usual case: ranges of IPv4 addresses take the packed fast path.
        PackedList packed(ranges.size());
        std::transform(ranges.cbegin(), ranges.cend(), packed.begin(),
                       [](const Range &r) { return pack(std::uint32_t(r.first), std::uint32_t(r.last)); });
        sortByFirst(packed);
        mergeSorted(packed);
        return toRanges(packed);
    }

    // Anything else, the plain way.
    std::vector<Range> result;
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
    // A range inside the previous one must not shorten it: after 0..100, 10..20 leaves the end at
    // 100.
    for (const Range &r : ranges) {
        if (result.empty() || r.first > result.back().last + 1)
            result.push_back(r);
        else if (r.last > result.back().last)
            result.back().last = r.last;
    }
    return result;
}

// Needs sorted, disjoint input. For 10..19 and 30..39 the cursor goes 0, 20, 40 and the gaps are
// 0..9, 20..29 and 40 to the last address. An empty list gives the whole space as one gap.
std::vector<Range> complementRanges(const std::vector<Range> &merged)
{
    std::vector<Range> gaps;
    gaps.reserve(merged.size() + 1);
    std::int64_t cursor = 0;
    for (const Range &r : merged) {
        if (r.first > cursor)
            gaps.push_back({cursor, r.first - 1});
        cursor = r.last + 1;
    }
    // A range that ends at the last address moves the cursor past it, and no final gap is added.
    if (cursor <= kLastAddress)
        gaps.push_back({cursor, kLastAddress});
    return gaps;
}

std::vector<std::string> rangeToCidrs(std::int64_t first, std::int64_t last)
{
    std::vector<std::string> blocks;
    if (first < 0 || last > kLastAddress)
        return blocks;
    char buffer[kMaxRangeText];
    forEachBlock(first, last, [&](std::uint32_t address, int prefix) {
        const char *end = writeBlock(buffer, address, prefix);
        blocks.emplace_back(static_cast<const char *>(buffer), end - 1); // without the ','
    });
    return blocks;
}

std::string buildAllowedIps(std::string_view text, int maxPrefix)
{
    std::string result;
    writeAllowedIps<char>(result, text, maxPrefix);
    return result;
}

std::u16string buildAllowedIps(std::u16string_view text, int maxPrefix)
{
    std::u16string result;
    writeAllowedIps<char16_t>(result, text, maxPrefix);
    return result;
}

} // namespace CidrText
