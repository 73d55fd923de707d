#include "preferences.h"

#include "apppaths.h"
#include "async.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

Preferences::Preferences(const QString &filePath, QObject *parent)
    : QObject(parent)
{
    QFileInfo info(filePath);
    QDir().mkpath(info.absolutePath());

    auto probe = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    if (probe->status() != QSettings::NoError) {
        const bool unreadable = probe->status() == QSettings::AccessError;
        qCWarning(lcPrefs) << "Preferences file" << filePath << (unreadable ? "is unreadable" : "is damaged") << "; using defaults";
        probe.reset();
        // Keep the damaged file for support instead of overwriting it.
        if (!unreadable && QFile::exists(filePath)) {
            const QString aside = filePath + QStringLiteral(".damaged");
            QFile::remove(aside);
            QFile::rename(filePath, aside);
        }
        probe = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    }
    m_settings = std::move(probe);
    if (m_settings->status() == QSettings::NoError) {
        const QStringList keys = m_settings->allKeys();
        for (const QString &key : keys)
            m_values.insert(key, m_settings->value(key));
    }
}

Preferences::~Preferences() = default;

QString Preferences::defaultFilePath()
{
    return AppPaths::preferencesFile();
}

QString Preferences::filePath() const
{
    return m_settings->fileName();
}

QString Preferences::keyName(Key key)
{
    switch (key) {
    case Key::ConnectOnStart: return QStringLiteral("connectOnStart");
    case Key::ConsentGiven: return QStringLiteral("consentGiven");
    case Key::HideOnStart: return QStringLiteral("hideOnStart");
    case Key::LastVersionCheck: return QStringLiteral("lastVersionCheck");
    case Key::Region: return QStringLiteral("region");
    case Key::ReviewAsked: return QStringLiteral("reviewAsked");
    case Key::SmartVpn: return QStringLiteral("smartVpn");
    case Key::SmartVpnRuList: return QStringLiteral("smartVpnRuList");
    case Key::SmartVpnUpdatedAt: return QStringLiteral("smartVpnUpdatedAt");
    }
    return {};
}

namespace {

std::optional<bool> toBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace

bool Preferences::boolValue(Key key, bool fallback) const
{
    const auto it = m_values.constFind(keyName(key));
    if (it == m_values.cend())
        return fallback;
    if (auto value = toBool(*it))
        return *value;
    qCWarning(lcPrefs) << "Preference" << keyName(key) << "is not a boolean; using" << fallback;
    return fallback;
}

std::optional<bool> Preferences::smartVpn() const
{
    const auto it = m_values.constFind(keyName(Key::SmartVpn));
    if (it == m_values.cend())
        return std::nullopt;
    return toBool(*it);
}

qint64 Preferences::intValue(Key key, qint64 fallback) const
{
    const auto it = m_values.constFind(keyName(key));
    if (it == m_values.cend())
        return fallback;
    bool ok = false;
    const qint64 value = it->toString().trimmed().toLongLong(&ok);
    if (ok)
        return value;
    qCWarning(lcPrefs) << "Preference" << keyName(key) << "is not an integer; using" << fallback;
    return fallback;
}

QString Preferences::stringValue(Key key, const QString &fallback) const
{
    const auto it = m_values.constFind(keyName(key));
    return it == m_values.cend() ? fallback : it->toString();
}

QCoro::Task<bool> Preferences::write(Key key, QVariant value)
{
    const QString name = keyName(key);
    m_values.insert(name, value);
    m_settings->setValue(name, value);
    Q_EMIT changed(name);

    // Persist on the next turn of the event loop, so that a burst of writes
    // costs one file write, and report whether it reached the disk.
    QPointer<Preferences> self(this);
    co_await Async::delay(std::chrono::milliseconds(0));
    if (!self)
        co_return false;
    m_settings->sync();
    const bool ok = m_settings->status() == QSettings::NoError;
    if (!ok)
        qCWarning(lcPrefs) << "Failed to write preference" << name << "to" << m_settings->fileName();
    co_return ok;
}
