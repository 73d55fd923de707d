#include "leakguard.h"

#include "bypassranges.h"

#include <algorithm>

namespace {

QString family(bool v4)
{
    return v4 ? QStringLiteral("ip") : QStringLiteral("ip6");
}

QString setName(bool v4)
{
    return v4 ? QStringLiteral("bypass4") : QStringLiteral("bypass6");
}

} // namespace

LeakGuard::LeakGuard(Settings settings)
    : m_settings(std::move(settings))
{
}

QString LeakGuard::replacing(const QString &body, bool flushSets) const
{
    // Flushed and filled again rather than deleted and made anew: chains
    // and their hooks stay, and a table that is not there yet costs nothing
    // to flush. Both sets always exist (empty when unused); flushing a table
    // leaves set elements, so the sets are flushed by name when they change.
    return QStringLiteral("table inet %1\nflush table inet %1\n"
                          "table inet %1 {\n  set bypass4 { type ipv4_addr; flags interval; }\n  set bypass6 { type ipv6_addr; flags interval; }\n}\n"
                          "%3"
                          "table inet %1 {\n%2}\n")
        .arg(m_settings.table, body,
             flushSets ? QStringLiteral("flush set inet %1 bypass4\nflush set inet %1 bypass6\n").arg(m_settings.table) : QString());
}

LeakGuard::BypassSets LeakGuard::bypassSets(const TunnelConfig &config)
{
    BypassSets sets;
    if (hasFamily(config.addresses, true))
        sets.v4 = BypassRanges::outside(config.allowedIps, true);
    if (hasFamily(config.addresses, false))
        sets.v6 = BypassRanges::outside(config.allowedIps, false);
    return sets;
}

QString LeakGuard::removeScript() const
{
    return QStringLiteral("table inet %1\ndelete table inet %1\n").arg(m_settings.table);
}

QString LeakGuard::alwaysAllowed() const
{
    // The LAN, link-local and link-scope multicast ranges; DHCP; neighbour
    // discovery.
    return QStringLiteral("    ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/24 } accept\n"
                          "    ip6 daddr { fe80::/10, fc00::/7, ff02::/16 } accept\n"
                          "    udp sport 68 udp dport 67 accept\n"
                          "    udp sport 546 udp dport 547 accept\n"
                          "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept\n");
}

QString LeakGuard::guardChains(const QString &allowedRules, const QString &beforeAllowed) const
{
    // `allowed` accepts what may leave, and returns for the rest. The output
    // hook rejects the rest at once; packets marked for the tunnel only get
    // their tunnel route after it (the hook still names the first route's
    // interface), so the postrouting hook, where the interface is the real
    // one, judges them and drops what would leave elsewhere. Forwarded
    // traffic (containers, virtual machines) is not this host's own.
    return QStringLiteral("  chain allowed {\n    oifname \"lo\" accept\n    meta mark %1 accept\n%2  }\n"
                          "  chain guard_out {\n    type filter hook output priority filter; policy accept;\n%3"
                          "    jump allowed\n    goto refuse\n  }\n"
                          "  chain guard_post {\n    type filter hook postrouting priority filter; policy accept;\n"
                          "    fib saddr type != local accept\n    jump allowed\n    drop\n  }\n"
                          "  chain refuse {\n    meta l4proto tcp reject with tcp reset\n    reject with icmpx type admin-prohibited\n  }\n")
        .arg(m_settings.fwMark)
        .arg(allowedRules, beforeAllowed);
}

QString LeakGuard::tunnelScript(const TunnelConfig &config, const BypassSets &bypassSets, bool setsInPlace) const
{
    const QString &name = m_settings.interfaceName;
    QString sets;
    QString marking;
    QString carriesNot; // families the tunnel has no address for
    QString bypass;
    QString directDns;    // to DNS servers in the bypass networks
    for (const bool v4 : {true, false}) {
        const QString nfproto = v4 ? QStringLiteral("ipv4") : QStringLiteral("ipv6");
        if (!hasFamily(config.addresses, v4)) {
            carriesNot += QStringLiteral("    oifname \"%1\" meta nfproto %2 return\n").arg(name, nfproto);
            continue;
        }
        const QList<AddressRange> &ranges = v4 ? bypassSets.v4 : bypassSets.v6;
        if (ranges.isEmpty())
            continue; // the AllowedIPs cover the family: a policy rule routes all of it into the tunnel, nothing to mark
        if (!setsInPlace)
            sets += QStringLiteral("  set %1 { type %2; flags interval; elements = { %3 } }\n")
                        .arg(setName(v4), v4 ? QStringLiteral("ipv4_addr") : QStringLiteral("ipv6_addr"), BypassRanges::nftElements(ranges, v4));
        marking += QStringLiteral("    %1 daddr != @%2 meta mark set %3\n").arg(family(v4), setName(v4)).arg(m_settings.routeMark);
        bypass += QStringLiteral("    %1 daddr @%2 accept\n").arg(family(v4), setName(v4));
        for (const QHostAddress &server : config.dns) {
            if ((server.protocol() == QHostAddress::IPv4Protocol) == v4 && BypassRanges::contains(ranges, server))
                directDns += QStringLiteral("    meta l4proto { tcp, udp } th dport 53 %1 daddr %2 accept\n").arg(family(v4), server.toString());
        }
    }

    QString allowed = carriesNot;
    allowed += QStringLiteral("    oifname \"%1\" accept\n").arg(name);
    // From here on a packet leaves by another interface.
    allowed += directDns;
    allowed += QStringLiteral("    meta l4proto { tcp, udp } th dport 53 return\n");
    allowed += alwaysAllowed();
    allowed += bypass;

    QString body = sets;
    body += QStringLiteral("  chain marking {\n    type route hook output priority mangle; policy accept;\n    meta mark %1 return\n")
                .arg(m_settings.fwMark);
    body += marking;
    body += QStringLiteral("  }\n");
    // DNS marked for the tunnel goes into it, encrypted to the server,
    // whichever server it asks; should a route send it elsewhere, the
    // postrouting hook drops it like all DNS outside the tunnel.
    body += guardChains(allowed, QStringLiteral("    meta mark %1 accept\n").arg(m_settings.routeMark));
    // A socket that chose its source address before its packets were
    // marked for the tunnel (or before the tunnel came up) still sends from
    // the LAN address: those leave with the tunnel's.
    body += QStringLiteral("  chain masquerading {\n    type nat hook postrouting priority srcnat; policy accept;\n"
                           "    oifname \"%1\" masquerade\n  }\n")
                .arg(name);
    return replacing(body, !setsInPlace);
}

QString LeakGuard::blockScript(const QList<AllowedEndpoint> &allow) const
{
    QString allowed = QStringLiteral("    meta l4proto { tcp, udp } th dport 53 return\n");
    for (const AllowedEndpoint &endpoint : allow)
        allowed += QStringLiteral("    %1 daddr %2 tcp dport %3 accept\n").arg(family(endpoint.isV4()), endpoint.address.toString()).arg(endpoint.port);
    allowed += alwaysAllowed();
    return replacing(guardChains(allowed, {}), false);
}
