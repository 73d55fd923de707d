/*
 * Holds the behaviour that a Platform has unless it overrides it, and the device id builders,
 * which put a system prefix before the raw id and filter the whole.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>

QString Platform::localeName() const
{
    return QLocale::system().name();
}

// The co_return makes this a coroutine, so callers can co_await it like an override that does real
// work.
QCoro::Task<> Platform::removeTunnelService(QString name) const
{
    Q_UNUSED(name);
    co_return;
}

bool Platform::startInstaller(const QString &path, const QStringList &arguments) const
{
    return QProcess::startDetached(path, arguments);
}

void Platform::exitProcess(int code) const
{
    QCoreApplication::exit(code);
}

QString cleanDeviceId(const QString &raw)
{
    QString cleaned;
    cleaned.reserve(raw.size());
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        // With the prefix, "win_{AB-12}" becomes "win_AB12".
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u',';
        if (keep)
            cleaned.append(c);
    }
    return cleaned;
}

QString windowsDeviceId(const QString &machineId)
{
    return cleanDeviceId(QStringLiteral("win_") + machineId);
}

QString linuxDeviceId(const QString &machineIdFileContents)
{
    return cleanDeviceId(QStringLiteral("linux_") + machineIdFileContents.trimmed());
}
