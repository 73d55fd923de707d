/*
 * Defines the daemon's log category; debug messages are off by default.
 */
#include "daemonlog.h"

Q_LOGGING_CATEGORY(lcDaemon, "tovra.daemon", QtInfoMsg)
