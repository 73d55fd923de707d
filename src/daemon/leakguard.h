#pragma once

#include "bypassranges.h"
#include "tunnelconfig.h"
#include "tunnelrequest.h"

#include <QList>
#include <QString>

// The service's own nftables table: leak protection ("the block") and the
// Smart VPN marking. Every script replaces the whole content of the table
// in one transaction, so that the old rules give way to the new ones with no
// moment in between; the table outlives the process, so a crashed service
// keeps blocking.
//
// Outside the tunnel only these leave: loopback; the tunnel's own UDP (by
// its firewall mark); LAN and link-local ranges; DHCP and IPv6 neighbour
// discovery; while the tunnel is up, the Smart VPN bypass networks and DNS
// to the tunnel's DNS servers that lie there; while it is down, TCP to the
// allowed endpoints. Other DNS (port 53) outside the tunnel is refused
// before the LAN ranges are let through; inside the tunnel DNS may ask any
// server (it is encrypted to the VPN server). Everything else is rejected at once (TCP
// reset, ICMP administratively prohibited). The rules match the output
// interface, not the routes, so a route pushed into the main table cannot
// get around them.
class LeakGuard
{
public:
    struct Settings {
        QString table;          // in the inet family
        QString interfaceName;  // the tunnel's
        quint32 fwMark = 0;     // the tunnel's own UDP packets
        quint32 routeMark = 0;  // packets marked for the tunnel
    };

    // What the sets bypass4 and bypass6 hold for a configuration: the Smart
    // VPN bypass networks of each family the tunnel carries in part (empty
    // for a family it carries whole or not at all).
    struct BypassSets {
        QList<AddressRange> v4;
        QList<AddressRange> v6;
        bool operator==(const BypassSets &) const = default;
    };
    static BypassSets bypassSets(const TunnelConfig &config);

    explicit LeakGuard(Settings settings);

    // The table while the tunnel is being set up and is up: protection plus
    // the marking of everything outside the bypass networks, and the
    // masquerade of packets that chose their source before they were marked.
    // `sets` are bypassSets(config); with `setsInPlace` the table's sets hold
    // them already and are left as they are (thousands of elements that a
    // rebuild need not load again).
    QString tunnelScript(const TunnelConfig &config, const BypassSets &sets, bool setsInPlace) const;
    // The table while the tunnel is down and protection stays: only the
    // always-allowed traffic and TCP to `allow`. The sets keep their
    // elements (unused meanwhile) for the next tunnelScript.
    QString blockScript(const QList<AllowedEndpoint> &allow) const;
    // Removes the table, whether it is there or not.
    QString removeScript() const;

private:
    QString replacing(const QString &body, bool flushSets) const;
    QString alwaysAllowed() const;
    QString guardChains(const QString &allowedRules, const QString &beforeAllowed) const;

    Settings m_settings;
};
