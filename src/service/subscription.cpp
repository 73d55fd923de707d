#include "subscription.h"

#include "core/clock.h"
#include "core/logging.h"

bool isPurchased(const ServiceConfig &config, bool ninjaMode, const Clock &clock)
{
    if (ninjaMode || config.isEmpty())
        return true;
    const auto paidUntil = config.paidUntil();
    if (!paidUntil)
        return true;
    const auto moment = parseIsoDateTime(*paidUntil);
    if (!moment) {
        qCWarning(lcService) << "Unreadable paid_until, treating the subscription as expired:" << *paidUntil;
        return false;
    }
    // The end is exclusive: a plain 2024-05-01 stops counting at the first moment of that day,
    // local time.
    return *moment > clock.now();
}
