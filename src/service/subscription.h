#pragma once

#include "core/serviceconfig.h"
#include "isodatetime.h"

class Clock;

// Whether the tunnel may be used now: in ninja mode, before any configuration
// has loaded, or without "paid_until", always; otherwise while "paid_until"
// lies in the future (read by parseIsoDateTime). A "paid_until" that is not an
// ISO 8601 date or date-time counts as expired: a damaged date must not grant
// service.
bool isPurchased(const ServiceConfig &config, bool ninjaMode, const Clock &clock);
