#pragma once

#include "timings.h"

#include <QString>

// Shorter timings for tests that run the whole program (a watchdog that
// checks every second instead of every ten). Test builds read them from
// TOVRA_TEST_TIMINGS (see CommandLine); packaged builds never do.
namespace TimingsOverride {

// The name of the environment variable.
inline constexpr const char *variable = "TOVRA_TEST_TIMINGS";

// Applies "name=ms" entries, separated by commas, to `timings`; each name is
// that of a Timings member ("healthInterval=1000,reconnectRetry=500"), each
// value a whole number of milliseconds above 0. Returns an error sentence for
// the first entry that is malformed or names no member, and then changes
// nothing; empty when all were applied.
QString apply(const QString &text, Timings &timings);

} // namespace TimingsOverride
