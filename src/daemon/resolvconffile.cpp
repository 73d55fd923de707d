/*
 * Points a resolver file at the tunnel's name servers and later puts the previous content back.
 * apply saves the original first and then overwrites the file; restore reads that copy, writes it
 * back if the file still begins with the header line, and deletes it. The backup on disk is the
 * only state between the two calls, so a later process can finish what an earlier one began.
 */
#include "resolvconffile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kLargestFile = 64 * 1024;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The whole file, or nothing with `error` set.
std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte beyond the limit tells a file of exactly 65536 bytes, which passes, from a larger
    // one without reading all of it.
    QByteArray content = file.read(kLargestFile + 1);
    if (content.size() > kLargestFile) {
        *error = QStringLiteral("%1 is larger than a resolver file can be").arg(path);
        return std::nullopt;
    }
    return content;
}

// Same file, same inode: open without O_CREAT, truncate, write.
QString writeInPlace(const QString &path, const QByteArray &content)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot write %1: %2").arg(path, errnoText());
    qsizetype written = 0;
    // write may take only part of the content, so the loop goes on from the bytes already written.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The sentence is built before close, which may change errno.
            const QString error = QStringLiteral("cannot write %1: %2").arg(path, errnoText());
            ::close(fd);
            return error;
        }
        written += n;
    }
    if (::close(fd) != 0)
        return QStringLiteral("cannot write %1: %2").arg(path, errnoText());
    return {};
}

} // namespace

namespace ResolvConfFile {

QByteArray textFor(const QList<QHostAddress> &servers)
{
    QByteArray text = "# Set by tovra-tunneld while the Tovra tunnel is up; the previous content comes back when it goes down.\n";
    for (const QHostAddress &server : servers)
        text += "nameserver " + server.toString().toLatin1() + '\n';
    return text;
}

QString apply(const QString &path, const QString &backupPath, const QList<QHostAddress> &servers)
{
    QString error;
    // A backup already there is the original of a run that did not end: it
    // stays the one to restore.
    if (!QFile::exists(backupPath)) {
        const auto original = readFile(path, &error);
        if (!original)
            return error;
        // QSaveFile puts the backup in place only at commit, so an interrupted run leaves no
        // half-written file to be taken for the original.
        QSaveFile backup(backupPath);
        if (!backup.open(QIODevice::WriteOnly) || backup.write(*original) != original->size() || !backup.commit())
            return QStringLiteral("cannot keep the previous %1 in %2: %3").arg(path, backupPath, backup.errorString());
    }
    return writeInPlace(path, textFor(servers));
}

QString restore(const QString &path, const QString &backupPath)
{
    if (!QFile::exists(backupPath))
        return {};
    QString error;
    const auto original = readFile(backupPath, &error);
    if (!original)
        return error;
    // textFor of an empty list is just the header line, so the test below matches whatever servers
    // were written.
    const auto current = readFile(path, &error);
    // Only our own text goes: whatever rewrote the file since is newer than the backup.
    if (current && current->startsWith(textFor({}))) {
        if (const QString failed = writeInPlace(path, *original); !failed.isEmpty())
            return failed;
    }
    // The backup goes even when the file was left alone: apply would take a leftover one for the
    // original next time.
    QFile::remove(backupPath);
    return {};
}

} // namespace ResolvConfFile
