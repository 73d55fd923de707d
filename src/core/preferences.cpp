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
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <utility>

namespace {
bool looksLikeIni(const QByteArray &content);

// How long a write waits for another live process to finish its own write.
constexpr int kLockWaitMs = 500;

bool hasOwner(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application);
}

// A writer killed between making its lock file and writing its name into it
// leaves a lock that names no owner; Qt counts such a lock as stale only once
// it is 30 s old and meanwhile every write waits. One that names no owner is
// stale at once; one that a live process holds is left alone.
void clearOwnerlessLock(QLockFile &lock)
{
    if (lock.tryLock(0)) {
        lock.unlock();
        return;
    }
    if (lock.error() == QLockFile::LockFailedError && !hasOwner(lock))
        lock.removeStaleLockFile();
}

// Takes the lock of the preferences file: at once when free, stale or
// ownerless; else after the live writer that holds it is done (briefly).
bool takeLock(QLockFile &lock)
{
    if (lock.tryLock(0))
        return true;
    if (lock.error() == QLockFile::LockFailedError && !hasOwner(lock)) {
        lock.removeStaleLockFile();
        if (lock.tryLock(0))
            return true;
    }
    return lock.error() == QLockFile::LockFailedError && lock.tryLock(kLockWaitMs);
}

// Whether a value read back from the file is the one written: the file
// gives texts back for booleans and numbers.
bool sameValue(const QVariant &written, const QVariant &read)
{
    return written == read || (read.typeId() == QMetaType::QString && written.toString() == read.toString());
}

// A key as QSettings stores it: "\" and "/" both part groups, and empty
// parts go ("/a//b/" is "a/b").
QString settingsKeyName(const QString &key)
{
    QString unified = key;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return unified.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString lockPath(const QString &filePath)
{
    return filePath + QStringLiteral(".lock");
}

// The copies a write makes beside the file (see persist), with their locks.
void removeStagingFiles(const QString &filePath)
{
    const QFileInfo info(filePath);
    QDir dir = info.absoluteDir();
    const QStringList patterns{info.fileName() + QStringLiteral(".staging-*"), info.fileName() + QStringLiteral(".checking-*")};
    for (const QString &name : dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}
} // namespace

Preferences::Preferences(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(filePath).absoluteFilePath())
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
    QLockFile lock(lockPath(filePath));
    clearOwnerlessLock(lock);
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
    if (probe->status() != QSettings::NoError)
        return;

    // Everything is read now; the file is only written from here on, whole
    // (see persist).
    const QStringList keys = probe->allKeys();
    for (const QString &key : keys) {
        // Kept under the name QSettings writes it back with: a key without
        // a name ("=x") or two names for one key ("t" and "\t") would
        // otherwise fail every write's read-back.
        const QString name = settingsKeyName(key);
        if (!name.isEmpty() && !m_values.contains(name))
            m_values.insert(name, probe->value(key));
    }

    // Values of the wrong type read as their defaults and are dropped from
    // the file at the next write.
    QStringList invalid;
    for (Key key : allKeys()) {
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
    }
}

Preferences::~Preferences() = default;

QString Preferences::defaultFilePath()
{
    return AppPaths::preferencesFile();
}

QString Preferences::filePath() const
{
    return m_path;
}

QList<Preferences::Key> Preferences::allKeys()
{
    return {Key::ApiEndpoints, Key::ConnectOnStart, Key::ConsentGiven, Key::HideOnStart, Key::LastVersionCheck, Key::Region,
            Key::ReviewAsked, Key::SmartVpn, Key::SmartVpnRuList, Key::SmartVpnUpdatedAt};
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
    ++m_changes;
    Q_EMIT changed(name);

    // Persist on the next turn of the event loop, so that a burst of writes
    // costs one file write, and report whether it reached the disk.
    QPointer<Preferences> self(this);
    co_await Async::delay(std::chrono::milliseconds(0));
    if (!self)
        co_return false;
    if (m_changes != m_persistedChanges) {
        const qint64 changes = m_changes;
        QString failure;
        if (persist(&failure)) {
            m_persistedChanges = changes;
            m_lastWriteFailed = false;
        } else {
            m_lastWriteFailed = true;
            qCWarning(lcPrefs).noquote() << QStringLiteral("Failed to write preference %1 to %2: %3").arg(name, m_path, failure);
        }
    }
    co_return !m_lastWriteFailed;
}

// The whole store is written to a staging file beside the real one, read
// back and compared, and only then copied over the real file as a new file
// that replaces it once it is whole. QSettings alone cannot be trusted here:
// on a full disk its write is cut short, it still reports success, and it
// puts the cut copy in place of the old file.
bool Preferences::persist(QString *failure)
{
    QLockFile lock(lockPath(m_path));
    if (!takeLock(lock)) {
        *failure = lock.error() == QLockFile::LockFailedError ? QStringLiteral("another process holds its lock")
                                                               : QStringLiteral("its lock cannot be made");
        return false;
    }
    // Left by a writer that was killed: nobody else writes them while the
    // file's lock is held.
    removeStagingFiles(m_path);
    const auto cleanUp = qScopeGuard([this] { removeStagingFiles(m_path); });

    // QSettings keeps what it last read or wrote of a file in a cache of
    // its own, by name, and a file replaced by one of the same size within
    // the same millisecond reads as the old one. So the copy is written
    // under a name used once, and read back under another used once, which
    // no cache knows: what is read is what reached the disk.
    static qint64 writes = 0;
    const QString number = QString::number(++writes);
    const QString staging = m_path + QStringLiteral(".staging-") + number;
    const QString readBack = m_path + QStringLiteral(".checking-") + number;
    {
        QSettings out(staging, QSettings::IniFormat);
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError) {
            *failure = QStringLiteral("the staging file cannot be written");
            return false;
        }
    }
    if (!QFile::rename(staging, readBack)) {
        *failure = QStringLiteral("the staging file cannot be renamed");
        return false;
    }
    {
        // Every key back, and every value of the store's own keys as written
        // (a cut file loses keys or ends a value early).
        QSettings check(readBack, QSettings::IniFormat);
        const QStringList keys = check.allKeys();
        bool whole = check.status() == QSettings::NoError && keys.size() == m_values.size();
        for (Key key : allKeys()) {
            const auto it = m_values.constFind(keyName(key));
            if (whole && it != m_values.cend())
                whole = sameValue(*it, check.value(it.key()));
        }
        if (!whole) {
            *failure = QStringLiteral("the staging file did not reach the disk whole (is the disk full?)");
            return false;
        }
    }
    QFile stagingFile(readBack);
    if (!stagingFile.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("the staging file cannot be read back: ") + stagingFile.errorString();
        return false;
    }
    const QByteArray content = stagingFile.readAll();
    stagingFile.close();

    // Unbuffered, so that every short write is seen here: QSaveFile takes a
    // short write for a whole one, and a buffered one fails unseen.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *failure = file.errorString();
        return false;
    }
    qint64 written = 0;
    while (written < content.size()) {
        const qint64 step = file.write(content.constData() + written, content.size() - written);
        if (step <= 0)
            break;
        written += step;
    }
    if (written != content.size()) {
        *failure = QStringLiteral("only %1 of %2 bytes were written: %3").arg(written).arg(content.size()).arg(file.errorString());
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        *failure = file.errorString();
        return false;
    }
    if (QFileInfo(m_path).size() != content.size()) {
        *failure = QStringLiteral("the file on disk does not have the size written");
        return false;
    }
    return true;
}
