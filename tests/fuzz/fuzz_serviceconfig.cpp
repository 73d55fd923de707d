// The configuration document as the service sends it, and every typed
// accessor the client reads it through.

#include "fuzzcheck.h"
#include "core/apperror.h"
#include "core/clock.h"
#include "core/serviceconfig.h"
#include "service/ninjamode.h"
#include "service/subscription.h"
#include "tunnel/smartvpn.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Parses the input once, then calls the typed accessors on the configuration that results. Most
// results are discarded, since the call itself is the test: it must return without a crash or an
// escaping exception. Checks stand only where a value has a rule of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServiceConfig config;
    try {
        config = ServiceConfig::fromJsonText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const AppError &error) {
        // Only AppError is caught, so an exception of another type escapes and ends the run as a
        // finding.
        check(error.kind() == AppError::Kind::Format);
        return 0;
    }

    (void)config.keys();
    // Building the list calls all ten accessors before the loop starts; they must share one return
    // type, or the list has no deducible type.
    for (const auto &text : {config.address(), config.privateKey(), config.publicKey(), config.dns(), config.endpoint(), config.allowedIps(),
                             config.paidUntil(), config.site(), config.channel(), config.ninjaMode()})
        (void)text;
    for (const QString &name : ServiceConfig::awgParameterNames())
        (void)config.awgParameter(name);
    (void)config.mtuText();
    if (const auto dns = config.firstDnsServer())
        check(*dns == dns->trimmed());
    (void)config.smartVpnForcedOff();
    // The document's value is untrusted, so the range is checked after resolving; a prefix above
    // 32 would make a shift by 32 - prefix negative.
    const int maxPrefix = SmartVpn::resolveMaxPrefix(config.smartVpnMaxPrefix());
    check(maxPrefix >= 0 && maxPrefix <= 32);
    (void)config.regions();
    (void)config.autoRegionTarget();
    (void)config.devices();
    if (const auto limit = config.deviceLimit())
        (void)*limit;
    (void)config.deviceLimits();
    (void)config.paymentMethods();
    (void)config.loginByCodeShown();
    (void)config.loginByEmailShown();
    (void)config.askReviewAllowed();
    (void)config.support();
    for (bool ninja : {false, true}) {
        (void)config.showShare(ninja);
        (void)config.showSite(ninja);
        (void)config.showChannel(ninja);
    }
    (void)config.showSupport();
    (void)config.refText();
    for (const Tip &tip : config.tips())
        check(tip.size() == 2);
    (void)config.updateWindows();
    (void)config.configCacheTime();

    // A fixed time keeps a finding reproducible on any day.
    static ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
    // With true the answer must be true whatever the document holds; with false it may be either.
    check(isPurchased(config, true, clock));
    (void)isPurchased(config, false, clock);
    (void)parseNinjaMode(config.ninjaMode(), ClientNames{QStringLiteral("windows"), QStringLiteral("ru"), QStringLiteral("1.0.0")});
    return 0;
}
