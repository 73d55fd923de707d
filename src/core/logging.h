#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcPrefs)
Q_DECLARE_LOGGING_CATEGORY(lcService)
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
Q_DECLARE_LOGGING_CATEGORY(lcSmartVpn)
Q_DECLARE_LOGGING_CATEGORY(lcConnection)
Q_DECLARE_LOGGING_CATEGORY(lcHealth)
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace Logging {

// Installs the product's message handler: every diagnostic line, of every
// category (Qt's own included), is redacted (see redact) before it goes to
// stderr and, once installFileLog ran, to the log file. Idempotent.
void installHandler();

// Sends every diagnostic line to `directory`/tovra.log, and to stderr as well
// while echoing is on (see setEchoToStderr). When the file cannot be written,
// one line on stderr says so and the diagnostics go to stderr only while
// echoing. When the file passes `maxBytes` it is rotated: tovra.log ->
// tovra.log.1 -> ... and the oldest of `keptFiles` rotated files is dropped.
// Files found larger than `maxBytes` are cut to their last `maxBytes` first.
// Installs the handler.
void installFileLog(const QString &directory, qint64 maxBytes = 512 * 1024, int keptFiles = 3);

// Whether diagnostics also go to stderr once the file log is installed; on
// unless turned off (the program turns it off unless asked to be verbose, so
// that its terminal shows only what it promises).
void setEchoToStderr(bool echo);

// Where the current log file lives (empty before installFileLog).
QString logFilePath();

// Registers a value that must never reach a log line: the client token, the
// private key, a sign-in or linking code. Values shorter than four characters
// are ignored (they would blank out ordinary words and numbers). Thread-safe.
void addSecret(const QString &value);

// What a diagnostic line becomes before it is written: registered secrets,
// WireGuard-style keys, "PrivateKey=" values, the JSON members "private_key",
// "token" and "code", and "code"/"token" query items are replaced by
// redactedText(). Thread-safe.
QString redact(const QString &line);
QString redactedText(); // "<redacted>"

} // namespace Logging
