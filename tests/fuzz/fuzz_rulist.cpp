// The network list as it is downloaded, accepted, kept and read back. Whatever
// the service sends, a list is either refused with a format error, or it
// gives routes at the maximum prefix it was judged at, takes at most /8 per
// network out of the tunnel, and reads back from the preferences file as the
// same text, which passes the same check and gives the same routes.
//
// Input: one byte for the maximum prefix length (0 to 32), then the body.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "core/preferences.h"
#include "fuzzfolder.h"
#include "tunnel/smartvpn.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The addresses the value sends into the tunnel.
qint64 routedAddresses(const QString &allowedIps)
{
    qint64 total = 0;
    for (const QString &block : allowedIps.split(QLatin1Char(','))) {
        if (block.contains(QLatin1Char(':')))
            continue; // the IPv6 halves
        const int prefix = block.section(QLatin1Char('/'), 1).toInt();
        total += qint64(1) << (32 - prefix);
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.prefs.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int maxPrefix = data[0] % 33;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QString text;
    try {
        text = SmartVpn::acceptRuList(body, maxPrefix);
    } catch (const AppError &error) {
        check(error.kind() == AppError::Kind::Format);
        return 0;
    }
    const IpRangeList usable = SmartVpn::parseCidrs(QByteArrayView(body), maxPrefix);
    check(usable.size() >= SmartVpn::kMinimumRuRanges);
    for (const IpRange &range : usable)
        check(range.last - range.first + 1 <= (qint64(1) << (32 - SmartVpn::kWidestRuPrefix)));
    const QString allowed = SmartVpn::buildAllowedIps(QStringView(text), maxPrefix);
    // Something bypasses the tunnel, and no more than the list's networks.
    const qint64 bypassed = (qint64(1) << 32) - routedAddresses(allowed);
    check(bypassed > 0);
    check(bypassed <= qint64(usable.size()) << (32 - SmartVpn::kWidestRuPrefix));

    // Kept and read back as the next connection finds it.
    const QString path = freshPreferencesFile(QStringLiteral("rulist"));
    {
        Preferences prefs(path);
        check(QCoro::waitFor(prefs.setSmartVpnRuList(text)));
    }
    const Preferences reopened(asNextStartFindsIt(path));
    const QString kept = reopened.smartVpnRuList();
    check(kept == text);
    SmartVpn::checkRuList(kept, maxPrefix);
    check(SmartVpn::buildAllowedIps(QStringView(kept), maxPrefix) == allowed);
    return 0;
}
