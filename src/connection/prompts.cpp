#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "core/storereview.h"
#include "service/subscription.h"

#include <QTimer>

// The one-time store review prompt after the first configuration load.

void ConnectionController::askReview()
{
    const ServiceConfig &config = m_state->config();
    if (!config.askReviewAllowed())
        return;
    if (m_state->prefs().reviewAsked())
        return;
    const std::optional<QString> paidUntil = config.paidUntil();
    if (!paidUntil)
        return;
    const std::optional<QDateTime> moment = parseIsoDateTime(*paidUntil);
    if (!moment) {
        // A damaged date says nothing about the subscription's length; it is
        // no reason to report the configuration load as failed.
        qCWarning(lcConnection).noquote() << QStringLiteral("Review prompt skipped, unreadable paid_until: ") + *paidUntil;
        return;
    }
    constexpr qint64 sixtyDays = 60 * 24 * 60 * 60;
    if (!(*moment > m_state->clock().now().addSecs(sixtyDays)))
        return;

    // Stored before the prompt shows: whatever the user does, it is asked once.
    auto write = m_state->prefs().setReviewAsked(true);
    Q_UNUSED(write);
    QTimer::singleShot(0, this, [] { StoreReview::request(); });
}
