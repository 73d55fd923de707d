#include "preferences.h"

#include "apppaths.h"
#include "async.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <utility>

namespace {
bool looksLikeIni(const QByteArray &content);

// A writer killed while it made QSettings' lock file leaves one that names no
// owner, and every write then waits half a minute before it counts as stale.
// A lock that a live process holds is left alone.
void removeStaleLock(const QString &filePath)
{
    QLockFile lock(filePath + QStringLiteral(".lock"));
    lock.setStaleLockTime(2000);
    if (lock.tryLock(0))
        lock.unlock();
}
} // namespace

Preferences::Preferences(const QString &filePath, QObject *parent)
    : QObject(parent)
{
    QFileInfo info(filePath);
    QDir().mkpath(info.absolutePath());

    // A file that cannot be read or parsed is set aside (kept for support)
    // and the store starts from the defaults; the next write makes a new,
    // whole file.
    bool unreadable = false;
    bool damaged = false;
    if (info.exists()) {
        QFile file(filePath);
        unreadable = !info.isFile() || !file.open(QIODevice::ReadOnly);
        damaged = !unreadable && !looksLikeIni(file.readAll());
    }
    removeStaleLock(filePath);
    auto probe = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // QSettings reads the file when first asked for a value: its status means
    // nothing before that.
    (void)probe->allKeys();
    if (unreadable || damaged || probe->status() != QSettings::NoError) {
        unreadable = unreadable || probe->status() == QSettings::AccessError;
        qCWarning(lcPrefs).noquote() << QStringLiteral("Preferences file %1 %2; using defaults")
                                            .arg(filePath, unreadable ? QStringLiteral("is unreadable") : QStringLiteral("is damaged"));
        probe.reset();
        const QString aside = filePath + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(filePath, aside);
        probe = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    }
    m_settings = std::move(probe);
    // Written to a temporary file and renamed over the old one, never in place.
    m_settings->setAtomicSyncRequired(true);
    if (m_settings->status() != QSettings::NoError)
        return;

    const QStringList keys = m_settings->allKeys();
    for (const QString &key : keys)
        m_values.insert(key, m_settings->value(key));

    // Values of the wrong type read as their defaults and are dropped from
    // the file at the next write.
    QStringList invalid;
    for (Key key : {Key::ApiEndpoints, Key::ConnectOnStart, Key::ConsentGiven, Key::HideOnStart, Key::LastVersionCheck, Key::Region, Key::ReviewAsked,
                    Key::SmartVpn, Key::SmartVpnRuList, Key::SmartVpnUpdatedAt}) {
        const QString name = keyName(key);
        const auto it = m_values.constFind(name);
        if (it == m_values.cend() || isValid(key, *it))
            continue;
        invalid.append(name);
        m_values.remove(name);
    }
    if (!invalid.isEmpty()) {
        qCWarning(lcPrefs).noquote() << QStringLiteral("Preferences file %1 holds values of the wrong type for %2; using their defaults")
                                            .arg(filePath, invalid.join(QStringLiteral(", ")));
        m_invalidKeys = invalid;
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
    case Key::ApiEndpoints: return QStringLiteral("apiEndpoints");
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

// Whether `content` could be a file this store wrote: UTF-8 text of section
// lines, "key=value" lines, comments and blank lines. The INI reader itself
// takes almost anything, and binary garbage would otherwise come back as
// strange keys.
bool looksLikeIni(const QByteArray &content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    if (decoder.hasError())
        return false;
    for (QChar c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            return false;
    }
    // QSettings ends a line at a carriage return too.
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    const QStringList lines = text.split(lineEnd);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) ? !line.endsWith(QLatin1Char(']')) : !line.contains(QLatin1Char('=')))
            return false;
    }
    return true;
}

std::optional<qint64> toInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

bool isText(const QVariant &value)
{
    // A hand-edited line with a bare comma reads as a list, "@Rect(...)" as
    // a rectangle: neither is one of this store's texts.
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

} // namespace

bool Preferences::isValid(Key key, const QVariant &value)
{
    switch (key) {
    case Key::ConnectOnStart:
    case Key::ConsentGiven:
    case Key::HideOnStart:
    case Key::ReviewAsked:
    case Key::SmartVpn:
        return (isText(value) || value.typeId() == QMetaType::Bool) && toBool(value).has_value();
    case Key::LastVersionCheck:
    case Key::SmartVpnUpdatedAt:
        return toInteger(value).has_value();
    case Key::ApiEndpoints:
    case Key::Region:
    case Key::SmartVpnRuList:
        return isText(value);
    }
    return false;
}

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
    if (const auto value = toInteger(*it))
        return *value;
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
    // The values found unreadable at start go with the first write.
    for (const QString &invalid : std::exchange(m_invalidKeys, {})) {
        if (invalid != name)
            m_settings->remove(invalid);
    }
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
