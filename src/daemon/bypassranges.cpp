/*
 * Computes which addresses of one family a list of blocks leaves free, then searches or prints the
 * result. outside() turns blocks into first-to-last ranges, sorts them and collects the gaps in
 * one sweep. contains() depends on the ascending, disjoint order that this sweep produces.
 */
#include "bypassranges.h"

#include <algorithm>

namespace {

WideAddress wide(const QHostAddress &address)
{
    if (address.protocol() == QHostAddress::IPv4Protocol)
        return {0, address.toIPv4Address()};
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    WideAddress value;
    for (int i = 0; i < 8; ++i) {
        value.high = value.high << 8 | bytes[i];
        value.low = value.low << 8 | bytes[i + 8];
    }
    return value;
}

QString text(const WideAddress &value, bool v4)
{
    if (v4)
        return ipv4Text(quint32(value.low));
    Q_IPV6ADDR bytes;
    for (int i = 0; i < 8; ++i) {
        bytes[7 - i] = quint8(value.high >> (8 * i));
        bytes[15 - i] = quint8(value.low >> (8 * i));
    }
    return QHostAddress(bytes).toString();
}

// The block's last address: its host bits set.
WideAddress lastOf(WideAddress first, int hostBits)
{
    // Split at 64 because shifting a 64-bit value by its full width is undefined; 128 host bits
    // are singled out for the same reason. An IPv6 /48 has 80 host bits: `low` becomes all ones
    // and `high` gains its lowest 16 bits.
    if (hostBits >= 64) {
        first.low = ~quint64(0);
        first.high |= hostBits >= 128 ? ~quint64(0) : (quint64(1) << (hostBits - 64)) - 1;
    } else if (hostBits > 0) {
        first.low |= (quint64(1) << hostBits) - 1;
    }
    return first;
}

} // namespace

namespace BypassRanges {

QList<AddressRange> outside(const QList<IpBlock> &blocks, bool v4)
{
    QList<AddressRange> covered;
    for (const IpBlock &block : blocks) {
        if (block.isV4() != v4)
            continue;
        const WideAddress first = wide(block.address);
        covered.append({first, lastOf(first, (v4 ? 32 : 128) - block.prefix)});
    }
    std::sort(covered.begin(), covered.end(), [](const AddressRange &a, const AddressRange &b) { return a.first < b.first; });

    const WideAddress top = v4 ? WideAddress{0, 0xffffffffu} : WideAddress{~quint64(0), ~quint64(0)};
    QList<AddressRange> gaps;
    WideAddress from{};      // the first address not yet covered
    bool exhausted = false;  // everything up to the top is covered
    for (const AddressRange &range : covered) {
        if (exhausted)
            break;
        if (range.last < from)
            continue;
        if (from < range.first)
            gaps.append({from, range.first.previous()});
        // next() past the top would wrap to zero for IPv6 and leave the 32-bit range for IPv4, so
        // a flag ends the sweep instead.
        if (range.last == top)
            exhausted = true;
        else
            from = std::max(from, range.last.next());
    }
    if (!exhausted)
        gaps.append({from, top});
    return gaps;
}

bool contains(const QList<AddressRange> &ranges, const QHostAddress &address)
{
    const WideAddress value = wide(address);
    // Finds the first range starting beyond the address; only the one before it can hold the
    // address. The family is not compared, so the ranges must be of the address's own family.
    const auto after = std::upper_bound(ranges.cbegin(), ranges.cend(), value,
                                        [](const WideAddress &v, const AddressRange &range) { return v < range.first; });
    return after != ranges.cbegin() && !(std::prev(after)->last < value);
}

QString nftElements(const QList<AddressRange> &ranges, bool v4)
{
    QString elements;
    // Room for the longest entry: two 15-character IPv4 addresses, or two 39-character IPv6 ones,
    // plus "-" and ",".
    elements.reserve(ranges.size() * (v4 ? 32 : 80));
    for (const AddressRange &range : ranges) {
        if (!elements.isEmpty())
            elements += QLatin1Char(',');
        elements += text(range.first, v4);
        if (range.last != range.first)
            elements += QLatin1Char('-') + text(range.last, v4);
    }
    return elements;
}

} // namespace BypassRanges
