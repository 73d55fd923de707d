#include "smartvpn.h"

#include "allowedipstext.h"
#include "cidrtext.h"
#include "rangebuckets.h"
#include "rangesort.h"
#include "core/apperror.h"

#include <algorithm>

using CidrText::Packed;

namespace {

// Merges sorted packed ranges in place: overlapping and touching ranges
// become one.
void mergeSorted(CidrText::PackedList &ranges)
{
    if (ranges.empty())
        return;
    Packed *kept = ranges.data();
    quint32 first = CidrText::firstOf(*kept);
    quint32 last = CidrText::lastOf(*kept);
    for (const Packed r : ranges) {
        if (qint64(CidrText::firstOf(r)) > qint64(last) + 1) {
            *kept++ = CidrText::pack(first, last);
            first = CidrText::firstOf(r);
            last = CidrText::lastOf(r);
        } else {
            last = std::max(last, CidrText::lastOf(r));
        }
    }
    *kept++ = CidrText::pack(first, last);
    ranges.resize(size_t(kept - ranges.data()));
}

// The networks that bypass the tunnel, in buckets that come out sorted.
template<typename View>
CidrText::RangeBuckets bypassRanges(View text, int maxPrefix)
{
    CidrText::RangeBuckets ranges(CidrText::maxRangeCount(text.size()));
    CidrText::parseLines(text, maxPrefix, ranges);
    if (ranges.isEmpty())
        CidrText::failEmptyList();
    return ranges;
}

// The whole value in `result`, a QString or a QByteArray, grown as needed.
template<typename Char, typename Result, typename View>
Result allowedIps(View text, int maxPrefix)
{
    const CidrText::RangeBuckets ranges = bypassRanges(text, maxPrefix);
    Result result;
    // The value is usually about as long as the list; more costs a regrowth.
    const CidrText::RangeBuckets *const sources = &ranges;
    CidrText::writeGrowing<Char>(result, text.size(), [&](Char *&out, Char *&limit, auto &makeRoom) {
        CidrText::writeBuckets(std::span(&sources, 1), 0, CidrText::RangeBuckets::kBuckets, 0, out, limit, makeRoom);
    });
    return result;
}

IpRangeList toList(const CidrText::PackedList &ranges)
{
    IpRangeList result(qsizetype(ranges.size()));
    std::transform(ranges.cbegin(), ranges.cend(), result.begin(),
                   [](Packed r) { return IpRange{CidrText::firstOf(r), CidrText::lastOf(r)}; });
    return result;
}

template<typename View>
IpRangeList parseToList(View text, int maxPrefixLength)
{
    CidrText::PackedList ranges;
    CidrText::parseLines(text, maxPrefixLength, ranges);
    return toList(ranges);
}

bool inAddressSpace(const IpRange &r)
{
    return r.first >= 0 && r.first <= r.last && r.last <= CidrText::kLastAddress;
}

} // namespace

void CidrText::failEmptyList()
{
    throw AppError::format(QStringLiteral("Empty RU CIDR list"));
}

IpRangeList SmartVpn::parseCidrs(QStringView text, int maxPrefixLength)
{
    return parseToList(text, maxPrefixLength);
}

IpRangeList SmartVpn::parseCidrs(QByteArrayView text, int maxPrefixLength)
{
    return parseToList(text, maxPrefixLength);
}

IpRangeList SmartVpn::mergeRanges(IpRangeList ranges)
{
    if (std::all_of(ranges.cbegin(), ranges.cend(), inAddressSpace)) {
        // The usual case: ranges of IPv4 addresses take the packed fast path.
        CidrText::PackedList packed(size_t(ranges.size()));
        std::transform(ranges.cbegin(), ranges.cend(), packed.begin(),
                       [](const IpRange &r) { return CidrText::pack(quint32(r.first), quint32(r.last)); });
        CidrText::sortByFirst(packed);
        mergeSorted(packed);
        return toList(packed);
    }

    // Anything else, the plain way.
    IpRangeList result;
    std::sort(ranges.begin(), ranges.end(), [](const IpRange &a, const IpRange &b) { return a.first < b.first; });
    for (const IpRange &r : std::as_const(ranges)) {
        if (result.isEmpty() || r.first > result.last().last + 1)
            result.append(r);
        else if (r.last > result.last().last)
            result.last().last = r.last;
    }
    return result;
}

IpRangeList SmartVpn::complementRanges(const IpRangeList &merged)
{
    IpRangeList gaps;
    gaps.reserve(merged.size() + 1);
    qint64 cursor = 0;
    for (const IpRange &r : merged) {
        if (r.first > cursor)
            gaps.append({cursor, r.first - 1});
        cursor = r.last + 1;
    }
    if (cursor <= CidrText::kLastAddress)
        gaps.append({cursor, CidrText::kLastAddress});
    return gaps;
}

QStringList SmartVpn::rangeToCidrs(qint64 first, qint64 last)
{
    QStringList blocks;
    if (first < 0 || last > CidrText::kLastAddress)
        return blocks;
    char16_t buffer[CidrText::kMaxRangeText];
    CidrText::forEachBlock(first, last, [&](quint32 address, int prefix) {
        const char16_t *end = CidrText::writeBlock(buffer, address, prefix);
        blocks.append(QString(reinterpret_cast<const QChar *>(buffer), end - buffer - 1)); // without the ','
    });
    return blocks;
}

QString SmartVpn::buildAllowedIps(QStringView text, int maxPrefix)
{
    return allowedIps<char16_t, QString>(text, maxPrefix);
}

QByteArray SmartVpn::buildAllowedIps(QByteArrayView text, int maxPrefix)
{
    return allowedIps<char, QByteArray>(text, maxPrefix);
}
