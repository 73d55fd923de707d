#pragma once

#include "tunnelconfig.h"

#include <QList>
#include <QString>

#include <compare>

// An address of either family as one 128-bit number (IPv4 in the low 32
// bits), so that ranges of both families share one arithmetic.
struct WideAddress {
    quint64 high = 0;
    quint64 low = 0;

    auto operator<=>(const WideAddress &) const = default;
    WideAddress next() const { return low == ~quint64(0) ? WideAddress{high + 1, 0} : WideAddress{high, low + 1}; }
    WideAddress previous() const { return low == 0 ? WideAddress{high - 1, ~quint64(0)} : WideAddress{high, low - 1}; }
};

struct AddressRange {
    WideAddress first;
    WideAddress last; // inclusive
    bool operator==(const AddressRange &) const = default;
};

// The networks that bypass the tunnel: the addresses of one family that no
// AllowedIPs block covers. Loaded into nftables as merged ranges, they are
// far fewer than the blocks themselves (5,603 ranges against 16,105 blocks
// for the client's default Smart VPN value), and packets are marked for the
// tunnel by exclusion from them.
namespace BypassRanges {

// The addresses of the family outside every block of that family in
// `blocks`, merged and ascending. Empty when the blocks cover the family.
QList<AddressRange> outside(const QList<IpBlock> &blocks, bool v4);

// Whether one of the (ascending) ranges holds the address.
bool contains(const QList<AddressRange> &ranges, const QHostAddress &address);

// The ranges as nftables set elements: "a.b.c.d-e.f.g.h" (or a single
// address), joined by ",".
QString nftElements(const QList<AddressRange> &ranges, bool v4);

} // namespace BypassRanges
