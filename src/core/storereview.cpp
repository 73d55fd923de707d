/*
 * Ends a review request at the log, with nothing returned.
 */
#include "storereview.h"

#include "logging.h"

void StoreReview::request()
{
    qCInfo(lcApp) << "Store review requested; this platform has no store review prompt";
}
