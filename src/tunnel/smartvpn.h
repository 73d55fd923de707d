#pragma once

#include "cidr/allowedips.h"
#include "core/serviceconfig.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

class AppState;
class Preferences;
class ServiceClient;

// An IPv4 address range, both ends inclusive, in 64-bit integers.
using IpRange = CidrText::Range;
using IpRangeList = QList<IpRange>;

// Smart VPN: the networks of one list bypass the tunnel and everything else
// enters it. The arithmetic turns the list into its complement over the IPv4
// space, written as the fewest aligned CIDR blocks; the rest decides whether
// Smart VPN applies and where the list comes from. The arithmetic itself is
// plain C++ in src/cidr (CidrText); this is its Qt face, which turns its
// EmptyListError into AppError.
//
// Texts come as QString (UTF-16) or as raw bytes (UTF-8), so that a file can be
// fed without converting it first.
class SmartVpn
{
public:
    SmartVpn() = delete;

    // The ranges of the text's CIDR lines in line order, duplicates kept.
    // Lines that are not networks are skipped silently.
    static IpRangeList parseCidrs(QStringView text, int maxPrefixLength = 32);
    static IpRangeList parseCidrs(QByteArrayView text, int maxPrefixLength = 32);

    // Sorted, disjoint, non-adjacent ranges covering the same addresses.
    static IpRangeList mergeRanges(IpRangeList ranges);
    // The gaps between and around merged ranges, sorted.
    static IpRangeList complementRanges(const IpRangeList &merged);
    // The fewest aligned CIDR blocks that cover first..last exactly, ascending.
    // Nothing when first > last or either end lies outside the IPv4 space.
    static QStringList rangeToCidrs(qint64 first, qint64 last);

    // The AllowedIPs value that sends everything but the list's networks into
    // the tunnel: the complement's blocks, then both IPv6 halves, joined by
    // ",". Throws AppError::format("Empty RU CIDR list") when the list holds
    // no network.
    static QString buildAllowedIps(QStringView text, int maxPrefix);
    static QByteArray buildAllowedIps(QByteArrayView text, int maxPrefix);
    // The same value handed to `write` in pieces, in order, for values too
    // large to hold whole (command-line use on huge lists). Large texts are
    // read and written on up to `threads` threads; `write` is called on the
    // calling thread only.
    static void streamAllowedIps(QByteArrayView text, int maxPrefix, const std::function<void(QByteArrayView)> &write,
                                 int threads = 1);

    // Whether Smart VPN applies to a connection: the service can force it
    // off, then the user's choice decides, then the service's default.
    static bool isEnabled(const ServiceConfig &config, const Preferences &prefs);
    // The maximum prefix length of list lines that count: 0 to 32, else 22.
    static int resolveMaxPrefix(const Json *value);

    // The list text for a connection that reads it at `maxPrefix`: the kept
    // download while it is younger than Timings::ruListMaxAge, else a fresh
    // download from the initial host, else the kept text however old, else
    // the list shipped with the application. A kept list that fails
    // checkRuList counts as none. Throws only when it has to fall back to
    // the shipped list and cannot read it. The download goes through
    // `client`, as every service request does. `state` and `client` must
    // outlive the call.
    static QCoro::Task<QString> loadRuList(AppState &state, ServiceClient &client, int maxPrefix);

    // Whether a list may be used: at least kMinimumRuRanges networks at
    // `maxPrefix` (as the connection reads it), and no network wider than
    // kWidestRuPrefix. Throws AppError::format saying what is wrong.
    static void checkRuList(QStringView text, int maxPrefix);
    // A downloaded body, checked, as text.
    static QString acceptRuList(const QByteArray &body, int maxPrefix);

    // The list shipped with the application. Throws AppError when it
    // cannot be read.
    static QString shippedRuList();
    static constexpr const char *kShippedRuListPath = ":/assets/ru_cidr.txt";
    // A download with fewer ranges than this is refused.
    static constexpr int kMinimumRuRanges = 1000;
    // A list with a network of a shorter prefix than this (/0 to /7, 2^25
    // addresses and more) is refused.
    static constexpr int kWidestRuPrefix = 8;

    // The tip when the routes cannot be built (translated).
    static QString unavailableMessage();
};
