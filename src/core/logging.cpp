#include "logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcApp, "tovra.app")
Q_LOGGING_CATEGORY(lcPrefs, "tovra.prefs")
Q_LOGGING_CATEGORY(lcService, "tovra.service")
Q_LOGGING_CATEGORY(lcTunnel, "tovra.tunnel")
Q_LOGGING_CATEGORY(lcSmartVpn, "tovra.smartvpn")
Q_LOGGING_CATEGORY(lcConnection, "tovra.connection")
Q_LOGGING_CATEGORY(lcHealth, "tovra.health")
Q_LOGGING_CATEGORY(lcDesktop, "tovra.desktop")
Q_LOGGING_CATEGORY(lcUi, "tovra.ui")

namespace {

// The mutex is not recursive, so code that holds it must not log through Qt: the handler would
// wait for the same lock.
struct FileLog {
    QMutex mutex;
    QString path;
    qint64 maxBytes = 0;
    int keptFiles = 0;
    QFile file;
    QtMessageHandler previous = nullptr;
    bool echo = true;
};

// Built on first use, so it is ready even for messages logged during static initialisation.
FileLog &fileLog()
{
    static FileLog log;
    return log;
}

// The caller holds log.mutex. With keptFiles 3, ".3" is removed, ".2" becomes ".3", ".1" becomes
// ".2" and the current log becomes ".1"; with 0 the current log is simply deleted.
void rotate(FileLog &log)
{
    log.file.close();
    QFile::remove(log.path + QLatin1Char('.') + QString::number(log.keptFiles));
    // Runs from the oldest down, because QFile::rename does not overwrite an existing file: each
    // target name must be free first.
    for (int i = log.keptFiles - 1; i >= 1; --i)
        QFile::rename(log.path + QLatin1Char('.') + QString::number(i), log.path + QLatin1Char('.') + QString::number(i + 1));
    if (log.keptFiles > 0)
        QFile::rename(log.path, log.path + QStringLiteral(".1"));
    else
        QFile::remove(log.path);
    // The static rename calls leave log.file's own name unchanged, so this opens a new file at the
    // original path.
    log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

// A log bigger than the limit was not written by this rotation (an older
// version, another program, a file grown by hand): only its last `maxBytes`
// are kept, from the first whole line, else it goes. Rotating it whole would
// keep it on disk for good.
void trimToTail(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.exists() || file.size() <= maxBytes)
        return;
    QByteArray tail;
    if (file.open(QIODevice::ReadOnly) && file.seek(file.size() - maxBytes))
        tail = file.read(maxBytes);
    file.close();
    const qsizetype lineStart = tail.indexOf('\n');
    tail = lineStart < 0 ? QByteArray() : tail.mid(lineStart + 1);
    QSaveFile trimmed(path);
    if (!tail.isEmpty() && trimmed.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && trimmed.write(tail) == tail.size()
        && trimmed.commit())
        return;
    QFile::remove(path);
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    // Reached only by a value outside the enum.
    return "?";
}

struct Secrets {
    QMutex mutex;
    QStringList values; // newest last
};

Secrets &secrets()
{
    static Secrets registry;
    return registry;
}

// Kept small: a long-running client sees one token, one key per
// configuration and a few codes; the oldest go first.
constexpr qsizetype maxSecrets = 64;

// Secret-shaped text that was never registered (a body logged before it was
// read, a configuration text): the key part is kept, the value goes.
const QList<QRegularExpression> &secretPatterns()
{
    // Group 1 is what redact puts back, so each pattern needs one; in the key pattern it is empty
    // because nothing is kept.
    static const QList<QRegularExpression> patterns{
        // A WireGuard key: 32 bytes in base64.
        QRegularExpression(QStringLiteral("(?<![A-Za-z0-9+/])()[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=(?![A-Za-z0-9+/=])")),
        // The configuration text's key line.
        QRegularExpression(QStringLiteral("(PrivateKey\\s*=\\s*)[^\\s,;\"]+"), QRegularExpression::CaseInsensitiveOption),
        // JSON members, also as QDebug quotes them (\"token\": \"...\").
        QRegularExpression(QStringLiteral("(\\\\?\"(?:private_key|token|code)\\\\?\"\\s*:\\s*\\\\?\")[^\"\\\\]*"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("(\\\\?\"(?:private_key|token|code)\\\\?\"\\s*:\\s*)(?![\\\\\"])[^,}\\s]+"),
                           QRegularExpression::CaseInsensitiveOption),
        // Query items.
        QRegularExpression(QStringLiteral("([?&](?:code|token)=)[^&#\\s]*"), QRegularExpression::CaseInsensitiveOption),
    };
    return patterns;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &raw)
{
    const QString message = Logging::redact(raw);
    FileLog &log = fileLog();
    bool toStderr = true;
    {
        QMutexLocker lock(&log.mutex);
        // Not when the file cannot be written either: the terminal shows
        // only what the program promises unless asked for more.
        toStderr = log.echo || type == QtFatalMsg;
    }
    if (toStderr) {
        if (log.previous)
            log.previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    QMutexLocker lock(&log.mutex);
    if (!log.file.isOpen())
        return;
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + levelName(type) + ' '
        + (context.category ? context.category : "default") + ": " + message.toUtf8() + '\n';
    if (log.file.size() + line.size() > log.maxBytes)
        rotate(log);
    log.file.write(line);
    log.file.flush();
}

} // namespace

namespace Logging {

void installHandler()
{
    FileLog &log = fileLog();
    QtMessageHandler previous = qInstallMessageHandler(handler);
    // On a second call Qt returns this same handler; storing it as previous would make it call
    // itself without end.
    if (previous != handler)
        log.previous = previous;
}

void installFileLog(const QString &directory, qint64 maxBytes, int keptFiles)
{
    FileLog &log = fileLog();
    QString failure;
    {
        QMutexLocker lock(&log.mutex);
        QDir().mkpath(directory);
        log.path = QDir(directory).filePath(QStringLiteral("tovra.log"));
        log.maxBytes = maxBytes;
        log.keptFiles = keptFiles;
        log.file.close();
        for (int i = 0; i <= keptFiles; ++i)
            trimToTail(i == 0 ? log.path : log.path + QLatin1Char('.') + QString::number(i), maxBytes);
        log.file.setFileName(log.path);
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            failure = log.file.errorString();
    }
    // Installed either way: lines are redacted, and go nowhere but where
    // they were asked to.
    installHandler();
    if (!failure.isEmpty()) {
        // Once, so that whoever looks for the log knows why there is none.
        std::fprintf(stderr, "Tovra: cannot write the log file %s: %s\n", qPrintable(QDir::toNativeSeparators(log.path)), qPrintable(failure));
    }
}

void setEchoToStderr(bool echo)
{
    FileLog &log = fileLog();
    QMutexLocker lock(&log.mutex);
    log.echo = echo;
}

QString logFilePath()
{
    return fileLog().path;
}

QString redactedText()
{
    return QStringLiteral("<redacted>");
}

void addSecret(const QString &value)
{
    // Very short values would match inside ordinary words and make the log unreadable.
    if (value.size() < 4)
        return;
    Secrets &registry = secrets();
    QMutexLocker lock(&registry.mutex);
    // A value added again moves to the newest place, so it is not the next to be dropped and takes
    // up one entry only.
    registry.values.removeAll(value);
    registry.values.append(value);
    if (registry.values.size() > maxSecrets)
        registry.values.removeFirst();
}

QString redact(const QString &line)
{
    QString result = line;
    {
        Secrets &registry = secrets();
        QMutexLocker lock(&registry.mutex);
        // Longest first, so that a secret holding another is replaced whole.
        QStringList values = registry.values;
        // With "abcd" and "abcdef" registered, replacing the shorter first would leave "ef"
        // behind.
        std::sort(values.begin(), values.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &value : std::as_const(values))
            result.replace(value, redactedText());
    }
    // Works on the already replaced text and catches unregistered values: "?token=abc" becomes
    // "?token=<redacted>", and a value redacted above comes out the same.
    for (const QRegularExpression &pattern : secretPatterns())
        result.replace(pattern, QStringLiteral("\\1") + redactedText());
    return result;
}

} // namespace Logging
